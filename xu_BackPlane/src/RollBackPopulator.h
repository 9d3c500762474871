// Hands the payload file list to the rollback object.
#pragma once

#include <string>
#include <list>
#include <vector>

class UpdRollbackWrapper;

class CRollBackPopulator {
public:
    /// Keeps the wrapper (not owned); a null one is only logged.
    explicit CRollBackPopulator(UpdRollbackWrapper* wrapper);
    virtual ~CRollBackPopulator();

    /// Lets the wrapper copy the payload into the rollback store; 0 on
    /// success, else the rollback operation's code (-1 for an unknown
    /// exception). Throws nothing.
    int PopulateRollbackPartition(const std::list<std::string>& payloadFiles);

    UpdRollbackWrapper* m_pUpdateRollBackWrapper;
};
