// The phrase expansion is being written here.
