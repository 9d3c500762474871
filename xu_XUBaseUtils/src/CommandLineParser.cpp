/*
 * Walks the command line once, left to right, and turns each switch into a flag or file name kept
 * in the parser object. An unknown switch, or -o without a value, prints the usage text and makes
 * parseCLI return false, while -h prints it and returns true at once, leaving later arguments
 * unread. The run switches also choose a default debug log name.
 */
#include "CommandLineParser.h"

#include <iostream>

#include "Logger.h"
#include "PlatformLayer.h"

const char* const strUsageText =
    "\n"
    "Usage: -h\n"
    "\tProvides detailed help information\n"
    "\n"
    "Usage: -i [-o <output filename>] [-debug]\n"
    "\tProvides inventory information of all identified devices.\n"
    "\t-o Specifies the output filename.\n"
    "\t-d Specifies to create a debug log file.\n"
    "\n"
    "Usage: -u [-s <image folder>] [-f] [-o <output filename>] [-debug [filename]]\n"
    "===========================================================================\n";

CCommandLineParser::CCommandLineParser()
    : m_strDebugFileName("debug.log"),
      m_bForceMode(false),
      m_bDebug(false),
      m_bInventory(false),
      m_bUpdate(false),
      m_bVerify(false),
      m_nArgIndex(1) {}

void CCommandLineParser::printUsage() { std::cout << strUsageText << std::flush; }

bool CCommandLineParser::parseCLI(int argc, char** argv) {
    // Log name of the run chosen last; "-d" takes it as the debug log name.
    std::string modeLogName;
    if (argc <= 1 || argv == nullptr) {
        printUsage();
        return false;
    }

    while (m_nArgIndex < argc) {
        const std::string arg = argv[m_nArgIndex];
        if (arg == "-u") {
            m_bUpdate = true;
            modeLogName = "debug_update.log";
        } else if (arg == "-h") {
            printUsage();
            return true;
        } else if (arg == "-o") {
            if (m_nArgIndex + 1 >= argc) {
                printUsage();
                return false;
            }
            m_strOutputFileName = argv[++m_nArgIndex];
        } else if (arg == "-i") {
            m_bInventory = true;
            modeLogName = "debug_inv.log";
        } else if (arg == "-f") {
            m_bForceMode = true;
        } else if (arg == "-d") {
            CPlatformLayer::CreateEmptyLORPDebuLogFile();
            m_strDebugFileName = modeLogName;
            m_bDebug = true;
            // A following argument counts as the log name unless it starts with a dash: "-i -d
            // my.log" logs to my.log, "-i -d -f" to debug_inv.log.
            if (m_nArgIndex + 1 < argc && argv[m_nArgIndex + 1][0] != '-')
                m_strDebugFileName = argv[++m_nArgIndex];
        } else if (arg == "-v") {
            m_bVerify = true;
        } else {
            printUsage();
            return false;
        }
        ++m_nArgIndex;
    }

    // The presence of this file turns logging on without -d. An explicit -d takes precedence, so
    // its file name is not overwritten.
    if (!m_bDebug && CPlatformLayer::IsFileExits(strEnableLogFileName)) {
        m_bDebug = true;
        m_strDebugFileName = modeLogName;
    }
    return true;
}
