// Root object class of the engine's class family: the same virtual
// slots as the desktop framework's root class, all empty.
#pragma once

class CArchive;
class CDumpContext;

struct CRuntimeClass {
    const char* m_lpszClassName;
};

class CObject {
public:
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    virtual void Serialize(CArchive& ar);
    virtual void AssertValid() const;
    virtual void Dump(CDumpContext& dc) const;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};
