/*
 * Puts a fuzz target on test doubles and a scratch directory, and checks the documents it produces
 * there. Targets call quietSystem, quietLogs or both once at start; forgetSystemCalls then empties
 * the doubles' records between inputs and leaves them installed. ReplyStream::next cuts an input
 * into records and appendReply writes the same layout for seeds, so the two must change together.
 */
#include "FuzzSupport.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "IDeviceXMLWriter.h"
#include "InventoryXMLWriter.h"
#include "Logger.h"
#include "OsServices.h"
#include "PlatformFakes.h"
#include "TestSupport.h"
#include "UpdateXMLWriter.h"

namespace fuzzsupport {

const char* const kSamplePackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SoftwareComponent vendorVersion=\"2.1.0\"><SupportedDevices><Device componentID=\"100001\">"
    "<PCIInfo deviceID=\"0A54\" subDeviceID=\"2B01\" vendorID=\"1D79\" subVendorID=\"1F3A\"/>"
    "<Display lang=\"en\">Listed NVMe drive</Display></Device></SupportedDevices></SoftwareComponent>\n";

namespace {

void ignoreXmlError(void*, const char*, ...) {}

// Shell commands succeed without running, sleeps return at once and the
// time stands still, the host is a plain Linux one, system paths lead into an
// empty directory below the scratch one, and nothing is mounted.
testsupport::FakeShell g_shell;
// The doubles have static storage because quietSystem hands out their addresses and they stay
// installed after it returns.
testsupport::FakeClock g_clock{1700000000};
testsupport::FakeHost g_host;
testsupport::FakeFiles g_files;
testsupport::FakeFileSystem g_fileSystem;

}  // namespace

const std::string& scratchWorkingDir() {
    // Removed with the quiet system's tree below it when the process ends.
    static const testsupport::ScratchWorkingDir dir;
    return dir.path();
}

void writeFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratchWorkingDir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

void writeFile(const std::string& name, const std::string& text) {
    writeFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Installs no device double: a target that talks to a device sets its own through os::setDeviceIo.
void quietSystem() {
    g_host.release = "6.1.0";
    g_files.rootAt(scratchWorkingDir() + "/system");
    os::setFileSystem(&g_fileSystem);
    os::setShell(&g_shell);
    os::setFiles(&g_files);
    os::setClock(&g_clock);
    os::setHost(&g_host);
}

void forgetSystemCalls() {
    g_shell.commands.clear();
    g_clock.slept.clear();
    g_clock.sleeps.clear();
    g_host.setuidCalls.clear();
    g_fileSystem.umounts.clear();
    g_fileSystem.syncs = 0;
}

void quietLogs() {
    const char* debugLog = std::getenv("FUZZ_DEBUG_LOG");
    if (!CLogger::GetInstance()->Initialize(debugLog != nullptr ? debugLog : "/dev/null")) std::abort();
    xmlSetGenericErrorFunc(nullptr, ignoreXmlError);
}

namespace {

// Both writers use the same path, so each document is parsed before the next one overwrites it.
// The parse flags keep libxml2 off the network and silent; a null document is the only sign of
// malformed text.
void requireWellFormed(IDeviceXMLWriter& writer, const std::vector<CDeviceInfo*>& devices) {
    const std::string path = scratchWorkingDir() + "/document.xml";
    if (!writer.GetXML(devices, path)) std::abort();
    std::string text;
    if (!os::readRegularFile(path, text, 1u << 28)) std::abort();
    xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) std::abort();  // a result document that is no XML
    xmlFreeDoc(document);
}

}  // namespace

void requireWellFormedDocuments(const std::vector<CDeviceInfo*>& devices) {
    {
        CInventoryXMLWriter inventory;
        requireWellFormed(inventory, devices);
    }
    CUpdateXMLWriter update;
    requireWellFormed(update, devices);
}

bool ReplyStream::next(uint8_t& selector, std::string& bytes) {
    // m_pos never passes m_size, since the length is clamped below, so this subtraction cannot
    // wrap. One or two leftover bytes end the stream, as they cannot hold a header.
    if (m_size - m_pos < 3) return false;
    selector = m_data[m_pos];
    // Low byte first: the record 05 02 00 41 42 gives selector 5, length 2 and the bytes "AB", and
    // moves m_pos on by 5.
    size_t length = m_data[m_pos + 1] | (m_data[m_pos + 2] << 8);
    m_pos += 3;
    length = std::min(length, m_size - m_pos);
    bytes.assign(reinterpret_cast<const char*>(m_data + m_pos), length);
    m_pos += length;
    return true;
}

void appendReply(std::string& out, uint8_t selector, const std::string& bytes) {
    // The length field has two bytes, so longer replies are cut at 65535. A length of 300 (0x012C)
    // is written as 2C 01.
    const size_t length = std::min<size_t>(bytes.size(), 0xFFFF);
    out.push_back(static_cast<char>(selector));
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    out.append(bytes, 0, length);
}

bool corpusArgument(int argc, char** argv, std::string& dir) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return false;
    }
    dir = argv[1];
    return true;
}

bool writeSeed(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail only when flushed.
    return std::fclose(f) == 0 && ok;
}

}  // namespace fuzzsupport
