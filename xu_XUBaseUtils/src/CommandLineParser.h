// The program's command line: which runs to make, where the result document
// goes and whether (and under which name) the debug log is kept.
#pragma once

#include <string>

/// The help text printed for "-h" and for a rejected command line.
extern const char* const strUsageText;

class CCommandLineParser {
public:
    CCommandLineParser();
    virtual ~CCommandLineParser() = default;

    /// Reads the arguments; false when the command line is rejected (the
    /// usage text has then been printed).
    bool parseCLI(int argc, char** argv);

    std::string getDebugFilename() const { return m_strDebugFileName; }
    std::string getOutputFileName() const { return m_strOutputFileName; }
    bool isForceMode() const { return m_bForceMode; }
    bool isDebug() const { return m_bDebug; }
    bool isInventory() const { return m_bInventory; }
    bool isUpdate() const { return m_bUpdate; }
    bool isVerify() const { return m_bVerify; }

    /// Writes the usage text to standard output.
    void printUsage();

private:
    std::string m_strDebugFileName;
    std::string m_strOutputFileName;
    bool m_bForceMode;
    bool m_bDebug;
    bool m_bInventory;
    bool m_bUpdate;
    bool m_bVerify;
    int m_nArgIndex;
};
