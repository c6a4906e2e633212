// Test-only helpers shared by the engine, tool and fuzz tests.
