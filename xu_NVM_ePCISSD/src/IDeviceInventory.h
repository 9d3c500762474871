// An inventory run.
#pragma once

#include <vector>

class CDeviceInfo;

class IDeviceInventory {
public:
    virtual ~IDeviceInventory() {}
    /// Runs the inventory and returns a copy of the record list (the run keeps the records).
    virtual std::vector<CDeviceInfo*> GetInventory() = 0;
};
