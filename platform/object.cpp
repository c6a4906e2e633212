/*
 * Supplies the root class's defaults: empty hooks and one shared static class record.
 */
#include "object.h"

const CRuntimeClass* CObject::GetRuntimeClass() const
{
    static const CRuntimeClass s_class{"CObject"};
    return &s_class;
}

void CObject::Serialize(CArchive&) {}
void CObject::AssertValid() const {}
void CObject::Dump(CDumpContext&) const {}
