// Hands the payload file list to the rollback object.
#pragma once

#include <list>
#include <string>

class UpdRollbackWrapper;

class CRollBackPopulator {
public:
    /// Keeps the wrapper (not owned); a null one is only logged.
    explicit CRollBackPopulator(UpdRollbackWrapper* wrapper);
    virtual ~CRollBackPopulator();

    /// Lets the wrapper copy the payload into the rollback store; 0 on
    /// success, else the rollback operation's code, a byte it threw, or -1
    /// for no wrapper or an unknown exception. Throws nothing.
    int PopulateRollbackPartition(const std::list<std::string>& payloadFiles);

    UpdRollbackWrapper* m_pUpdateRollBackWrapper;
};
