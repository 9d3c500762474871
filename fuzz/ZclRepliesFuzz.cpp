// The controller's reply file to a log query or a dependency check, of any
// bytes: its text up to the first zero byte, the success marker and the
// part after the XML declaration.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "SecureQuarn.h"

namespace {
const char* const kReplyFile = "output.xml";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietSystem();
    fuzzsupport::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::forgetSystemCalls();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzzsupport::writeFile(kReplyFile, bytes);
    std::string text;
    if (!readZclReplyFile(kReplyFile, text)) std::abort();
    // The text is the reply up to its first zero byte, none included.
    if (text != bytes.substr(0, bytes.find('\0'))) std::abort();
    if (dependencyCheckPassed(text) != (text.find("<status>0</status>") != std::string::npos)) std::abort();
    const std::string rest = withoutXmlDeclaration(text);
    if (rest.size() > text.size() || text.compare(text.size() - rest.size(), rest.size(), rest) != 0) std::abort();
    const size_t end = text.find("?>");
    if (end != std::string::npos && rest.size() != text.size() - end - 2) std::abort();
    if (end == std::string::npos && rest != text) std::abort();
    return 0;
}
