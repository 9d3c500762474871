// The flash-store layer against the simulated controller's flash store,
// through the real IPMI library: the IPMI fixture, the simulated store, a
// scratch working directory and the file-system fake; the exchanges the
// transport makes with the library; the flash-store log's messages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FlashStoreSim.h"
#include "IpmiTestSupport.h"
#include "PlatformFakes.h"
#include "SecureQuarn.h"

namespace quarntest {

using ipmisim::Bytes;

/// One line of the flash-store log: the source's base name and the text.
struct LogLine {
    std::string source;
    std::string text;
    bool operator==(const LogLine& other) const { return source == other.source && text == other.text; }
};

/// The lines of a flash-store log text, each split into source and text;
/// empty lines kept.
std::vector<LogLine> quarnLogLines(const std::string& logText);

/// The flash-store log switched on in a scratch working directory for the
/// scope's life.
class QuarnLogScope {
public:
    QuarnLogScope();
    ~QuarnLogScope();
    /// The lines written since the scope began or the last clear().
    std::vector<LogLine> lines() const;
    /// Their texts alone.
    std::vector<std::string> texts() const;
    /// Forgets the lines so far.
    void clear();

private:
    testsupport::ScratchWorkingDir m_dir;
    size_t m_skip = 0;
};

class QuarnFixture : public ipmitest::IpmiFixture {
protected:
    testsupport::ScratchWorkingDir dir;
    usbdisksim::FlashStoreSim store{bmc};
    testsupport::FakeFileSystem fileSystem;
    /// Every request the transport handed the library, bytes as sent.
    std::vector<Bytes> exchanges;

    void SetUp() override;
    void TearDown() override;

    /// Switches the flash-store log on (PIVR_DBG.log in the working directory).
    void startLog();
    /// The log's lines, each split into source and text; empty lines kept.
    std::vector<LogLine> logLines() const;
    /// The texts alone.
    std::vector<std::string> logTexts() const;
    /// True when some line's text is exactly text.
    bool logged(const std::string& text) const;
    /// True when the log holds these texts in this order (others between them).
    bool loggedInOrder(const std::vector<std::string>& wanted) const;

    /// Starts the IPMI library the way the flash-store object does.
    void startLibrary();
    /// Answers the next exchange's request with these completion codes, one
    /// per exchange (a code the library resends itself is scripted for each
    /// of its own attempts).
    void scriptExchangeCodes(std::initializer_list<int> codes);
    /// The whole-second sleeps so far ("s:N" entries of the clock).
    std::vector<std::string> secondSleeps() const;
    /// The flash-store requests on the wire, as the facade saw them: network
    /// function, command, data.
    std::vector<Bytes> wire() const;

    /// A flash-store object whose construction is over; requests, exchanges
    /// and sleeps of the construction are forgotten.
    std::unique_ptr<secureQuarn> builtStore();
    /// builtStore with an open session (handle 0x1234).
    std::unique_ptr<secureQuarn> storeWithSession();
    /// Forgets the requests, exchanges and sleeps so far.
    void forget();
    /// The whole seconds slept so far, forgotten sleeps too: the store's clock.
    double sleptSeconds() const;

private:
    unsigned m_forgottenSeconds = 0;
};

/// QuarnFixture with a built flash-store object (no session) in quarn, gone
/// before the fixture's own tear-down.
class BuiltStoreFixture : public QuarnFixture {
protected:
    std::unique_ptr<secureQuarn> quarn;

    void SetUp() override {
        QuarnFixture::SetUp();
        quarn = builtStore();
    }
    void TearDown() override {
        quarn.reset();
        QuarnFixture::TearDown();
    }
};

/// A fault answering the calls of (cmd, sub) from `call` on, `count` of
/// them, with completion code `code` and no effect.
usbdisksim::StoreFault codeFault(uint8_t cmd, int sub, uint8_t code, unsigned call = 1, unsigned count = 1);
/// A pending answer (code 2, or 0xFF) to sub-command sub, which the status
/// poll then finishes with these statuses.
usbdisksim::StoreFault pendingFault(int sub, std::vector<uint8_t> statuses, uint8_t code = 0x02, unsigned count = 1);

/// The bytes of a golden file of xu_PIVR/common/tests/golden/.
std::string golden(const std::string& name);

/// "package.xml" in the working directory naming these component ids.
void writePackage(const std::string& dir, const std::vector<std::string>& componentIds);

}  // namespace quarntest
