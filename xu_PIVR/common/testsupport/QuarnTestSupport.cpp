#include "QuarnTestSupport.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "QuarnProcessState.h"

namespace quarntest {

namespace {

// The codes the IPMI library does not resend itself; any other it sends
// RetryCount (5) times before it returns the last reply.
bool libraryResends(int code) {
    switch (code) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:
    case 0x08: case 0x10: case 0xC1: case 0xC2: case 0xC7: case 0xC8: case 0xC9:
    case 0xCC: case 0xCE:
        return false;
    default:
        return true;
    }
}

}  // namespace

void QuarnFixture::SetUp() {
    IpmiFixture::SetUp();
    os::setFileSystem(&fileSystem);
    // The scratch system root's /tmp is a host's: root's own, sticky, open to all.
    std::filesystem::create_directories(files.resolve("/tmp"));
    ::chmod(files.resolve("/tmp").c_str(), 01777);
    forgetQuarnProcessState();
    setQuarnExchangeObserver([this](const _TRQIPMICommandData& record) {
        exchanges.emplace_back(record.RequestBufferData, record.RequestBufferData + record.RequestBufferLength);
    });
    store.setStaticSlot(0, "QRN001");
    store.setStaticSlot(2, "QRN022");
    // The program's pauses are the store's time: sessions expire on them.
    store.setClock([this] { return sleptSeconds(); });
}

double QuarnFixture::sleptSeconds() const {
    unsigned total = m_forgottenSeconds;
    for (unsigned s : clock.slept) total += s;
    return total;
}

void QuarnFixture::TearDown() {
    ReleaseTRQIPMILibrary();
    setQuarnExchangeObserver(nullptr);
    forgetQuarnProcessState();
    os::setFileSystem(nullptr);
    signal(SIGINT, SIG_DFL);
    IpmiFixture::TearDown();
}

void QuarnFixture::startLog() { openQuarnLog(); }

std::vector<LogLine> quarnLogLines(const std::string& logText) {
    std::vector<LogLine> lines;
    std::istringstream in(logText);
    for (std::string line; std::getline(in, line);) {
        // "[stamp] : source:line: text"
        size_t start = line.find("] : ");
        size_t colon = start == std::string::npos ? std::string::npos : line.find(':', start + 4);
        size_t text = colon == std::string::npos ? std::string::npos : line.find(": ", colon + 1);
        if (text == std::string::npos) {
            lines.push_back({"", line});
            continue;
        }
        lines.push_back({line.substr(start + 4, colon - start - 4), line.substr(text + 2)});
    }
    return lines;
}

QuarnLogScope::QuarnLogScope() { openQuarnLog(); }

QuarnLogScope::~QuarnLogScope() { closeQuarnLog(); }

std::vector<LogLine> QuarnLogScope::lines() const {
    const std::string text = m_dir.read("PIVR_DBG.log");
    return quarnLogLines(m_skip < text.size() ? text.substr(m_skip) : "");
}

std::vector<std::string> QuarnLogScope::texts() const {
    std::vector<std::string> out;
    for (const LogLine& l : lines()) out.push_back(l.text);
    return out;
}

void QuarnLogScope::clear() { m_skip = m_dir.read("PIVR_DBG.log").size(); }

std::vector<LogLine> QuarnFixture::logLines() const { return quarnLogLines(dir.read("PIVR_DBG.log")); }

std::vector<std::string> QuarnFixture::logTexts() const {
    std::vector<std::string> texts;
    for (const LogLine& l : logLines()) texts.push_back(l.text);
    return texts;
}

bool QuarnFixture::logged(const std::string& text) const {
    for (const LogLine& l : logLines())
        if (l.text == text) return true;
    return false;
}

bool QuarnFixture::loggedInOrder(const std::vector<std::string>& wanted) const {
    const std::vector<std::string> texts = logTexts();
    auto at = texts.begin();
    for (const std::string& w : wanted) {
        at = std::find(at, texts.end(), w);
        if (at == texts.end()) return false;
        ++at;
    }
    return true;
}

void QuarnFixture::startLibrary() { ASSERT_EQ(InitTRQIPMILibrary(), 0); }

void QuarnFixture::scriptExchangeCodes(std::initializer_list<int> codes) {
    for (int code : codes) {
        const int sends = libraryResends(code) ? 5 : 1;
        for (int i = 0; i < sends; ++i)
            bmc.script(ipmisim::Step::answer(static_cast<uint8_t>(code), {0x34, 0x12, 0, 0, 0, 0}));
    }
}

std::vector<std::string> QuarnFixture::secondSleeps() const {
    std::vector<std::string> found;
    for (const std::string& s : clock.sleeps)
        if (s.compare(0, 2, "s:") == 0) found.push_back(s);
    return found;
}

std::vector<Bytes> QuarnFixture::wire() const {
    std::vector<Bytes> out;
    for (const ipmisim::Request& r : bmc.requests()) {
        Bytes b{r.netfn, r.cmd};
        b.insert(b.end(), r.data.begin(), r.data.end());
        out.push_back(b);
    }
    return out;
}

std::unique_ptr<secureQuarn> QuarnFixture::builtStore() {
    std::unique_ptr<secureQuarn> built(new secureQuarn());
    forget();
    return built;
}

std::unique_ptr<secureQuarn> QuarnFixture::storeWithSession() {
    std::unique_ptr<secureQuarn> built = builtStore();
    EXPECT_TRUE(built->BeginQuarnSessionExtended(1200));
    forget();
    return built;
}

void QuarnFixture::forget() {
    bmc.clearRequests();
    exchanges.clear();
    for (unsigned s : clock.slept) m_forgottenSeconds += s;
    clock.sleeps.clear();
    clock.slept.clear();
    shell.commands.clear();
}

usbdisksim::StoreFault codeFault(uint8_t cmd, int sub, uint8_t code, unsigned call, unsigned count) {
    usbdisksim::StoreFault f;
    f.cmd = cmd;
    f.sub = sub;
    f.call = call;
    f.count = count;
    f.completionCode = code;
    return f;
}

usbdisksim::StoreFault pendingFault(int sub, std::vector<uint8_t> statuses, uint8_t code, unsigned count) {
    usbdisksim::StoreFault f = codeFault(0xA2, sub, code, 1, count);
    f.kind = usbdisksim::StoreFault::Kind::Pending;
    f.pollStatuses = std::move(statuses);
    return f;
}

void writePackage(const std::string& dir, const std::vector<std::string>& componentIds) {
    std::string xml = "<?xml version=\"1.0\"?>\n<SoftwareComponent><SupportedDevices>";
    for (const std::string& id : componentIds) xml += "<Device componentID=\"" + id + "\"/>";
    xml += "</SupportedDevices></SoftwareComponent>\n";
    std::ofstream(dir + "/package.xml") << xml;
}

std::string golden(const std::string& name) {
    std::ifstream in(std::string(NVME_SOURCE_DIR) + "/xu_PIVR/common/tests/golden/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace quarntest
