// Entry point: reads the command line, opens the debug log when asked, then
// makes the inventory run and the update run, in that order.
#include <string>

#include "CommandLineParser.h"
#include "Logger.h"
#include "NVMePCISSDInventory.h"
#include "NVMePCISSDUpdate.h"
#include "PlatformLayer.h"
#include "XmlFiles.h"

namespace {

/// The result file name as the runs use it: a relative name is fixed to the
/// directory the program was started in, so the document lands there even
/// after the update run has moved into the executable's directory.
std::string startingDirectoryPath(const std::string& name) {
    if (name.empty() || name[0] == '/') return name;
    const std::string cwd = CPlatformLayer::getCurrentDirectory();
    // "/" alone means the working directory could not be read: keep the name.
    return cwd == "/" ? name : cwd + name;
}

}  // namespace

int main(int argc, char** argv) {
    // Standard error carries only the program's own texts; what libxml2 has
    // to say about a broken file goes to the debug log.
    routeXmlErrorsToDebugLog();

    CCommandLineParser parser;
    if (!parser.parseCLI(argc, argv)) return 1;

    if (parser.isDebug()) {
        CLogger::GetInstance()->Initialize(parser.getDebugFilename());
        LORP_LOG("Logger initialized");
    }

    const std::string outputFileName = startingDirectoryPath(parser.getOutputFileName());
    if (!outputFileName.empty()) LORP_LOG("Output file name =" + outputFileName);

    if (parser.isInventory()) {
        CNVMePCISSDInventory inventory(outputFileName);
        LORP_LOG("Before CNVMePCISSDInventory.Inventory ");
        inventory.GetInventory();
        LORP_LOG("After CNVMePCISSDInventory.Inventory ");
    }

    if (parser.isUpdate()) {
        CNVMePCISSDUpdate update(outputFileName);
        LORP_LOG("Before CNVMePCISSDUpdate.Update ");
        update.Update();
        LORP_LOG("After CNVMePCISSDUpdate.Update ");
    }
    return 0;
}
