// An update run.
#pragma once

#include <vector>

class CDeviceInfo;

class IDeviceExecution {
public:
    virtual ~IDeviceExecution() {}
    /// Runs the update and returns a copy of the record list (the run keeps the records).
    virtual std::vector<CDeviceInfo*> Update() = 0;
};
