// A source of the library's integer settings, answered by key.
#pragma once

#include "TRQString.h"

class ITRQIPMIConfiguration {
public:
    /// True when the source is ready (now or before).
    virtual bool Initialize() = 0;
    /// True, with the number stored at value, when the source gives key.
    virtual bool GetConfigInt(const TRQString& key, int* value) = 0;
    /// Replaces the file name; it takes effect at a later Initialize.
    virtual void SetConfigurationFileName(TRQString name) = 0;
    virtual ~ITRQIPMIConfiguration() {}
    /// Forgets what was read; true.
    virtual bool Release() = 0;
};
