// Retry settings from an optional XML file in the working directory: the
// keys are the children of the element reached through the first
// name="Default" child of the root and its first name="Default" child.
#pragma once

#include "ITRQIPMIConfiguration.h"

#include <libxml/tree.h>

#include <mutex>

class TRQIPMIXMLConfig : public ITRQIPMIConfiguration {
public:
    explicit TRQIPMIXMLConfig(TRQString fileName);
    /// Leaves the parsed document alone: it lives until the process ends.
    ~TRQIPMIXMLConfig() override;

    /// True when the file has been parsed (now or before).
    bool Initialize() override;
    /// True with the key's decimal value; false when the key is missing or
    /// its text holds no number (the caller's value is left unchanged).
    bool GetConfigInt(const TRQString& key, int* value) override;
    /// The default node, or null.
    xmlNodePtr GetDefaultConfigNode();
    void SetConfigurationFileName(TRQString name) override;
    bool Release() override;

private:
    bool initializeLocked();
    xmlNodePtr defaultNodeLocked();

    TRQString m_fileName;
    bool m_initialized;
    xmlDocPtr m_document;
    xmlNodePtr m_defaultNode;
    // Sessions of several threads may initialise at once.
    std::mutex m_lock;
};
