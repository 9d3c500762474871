// The controller log queries and the dependency check against the simulated
// store, which answers them in the drop box from its script: the control
// file of each question byte for byte, the reply read back, the drop box
// given back, and every failure code with its clean-up.
#include <filesystem>
#include <sstream>

#include "DropBoxFixture.h"
#include "OSTypes.h"
#include "QuarnPartInfo.h"
#include "QuarnPaths.h"

using namespace quarntest;

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

class Questions : public DropBoxFixture {
protected:
    std::stringstream reply;

    void SetUp() override {
        DropBoxFixture::SetUp();
        reply << "before|";
    }
    /// The controller's answer to the dependency-support query: supported
    /// (a modular controller of version 2.20) or not.
    void dependencyCheckSupported(bool supported) {
        if (supported)
            bmc.script(ipmisim::Step::answer(0x00, {0x02, 0x14}));
        else
            bmc.script(ipmisim::Step::answer(0xC1));
    }
    void answer(const std::string& query, const std::string& text) {
        usbdisksim::ZclScript script;
        script.replies[query] = text;
        store.setZclScript(script);
    }
    void noAnswer(const std::string& query) {
        usbdisksim::ZclScript script;
        script.noReply.push_back(query);
        store.setZclScript(script);
    }
    /// The block count of each drop-box create request on the wire.
    std::vector<unsigned> createdBlocks() const {
        std::vector<unsigned> out;
        for (const Bytes& b : sent(0x07)) out.push_back(b[5] | b[6] << 8);
        return out;
    }
};

// --- the control files ---------------------------------------------------------------

TEST_F(Questions, ControlFileOfEveryMode) {
    struct Case {
        exmlMode mode;
        int algorithm;
        std::string lines;
    };
    const std::string t4 = "\t\t\t\t", t2 = "\t\t";
    const Case cases[] = {
        {MODE_ZCL_UPDATE_RECORDS, 1,
         t4 + "<Mode>zcl_update_records</Mode>\n" + t4 + "<Source>input.xml</Source>\n" + t2 +
             "<Algorithm>MD5</Algorithm>\n"},
        {MODE_ZCL_UPDATE_ENTIRE_INVENTORY, 0,
         t2 + "<Hash>h&amp;1</Hash>\n" + t2 + "<Source>inv&lt;.xml</Source>\n" + t2 +
             "<Mode>zcl_update_entire_inventory</Mode>\n" + t2 + "<Algorithm>SHA1</Algorithm>\n"},
        {MODE_ZCL_QUERY_CURRENT_RECORDS, 2, t4 + "<Mode>zcl_query_current_records</Mode>\n"},
        {MODE_ZCL_QUERY_HISTORY_RECORDS, 1,
         t4 + "<Mode>zcl_query_history_records</Mode>\n" + t2 + "<Algorithm>MD5</Algorithm>\n"},
        {MODE_ZCL_QUERY_EVENT_RECORDS, 1,
         t4 + "<Mode>zcl_query_event_records</Mode>\n" + t2 + "<Algorithm>MD5</Algorithm>\n"},
        {MODE_ZCL_QUERY_DEPENDENCY, 1,
         t2 + "<Source>package.xml</Source>\n" + t2 + "<Hash>" + md5("<package/>\n") + "</Hash>\n" + t2 +
             "<Mode>zcl_query_dependency</Mode>\n" + t2 + "<Algorithm>MD5</Algorithm>\n"},
        // Any other mode asks for the current records.
        {MODE_FILECOPY, 1, t4 + "<Mode>zcl_query_current_records</Mode>\n" + t2 + "<Algorithm>MD5</Algorithm>\n"},
    };
    for (const Case& c : cases) {
        cfgEntry entry;
        entry.order = 7;
        entry.mode = c.mode;
        entry.algorithm = c.algorithm;
        entry.source = "inv<.xml";
        entry.hash = "h&1";
        std::ostringstream out;
        EXPECT_TRUE(CreateZCLConfigFile(&out, {entry}));
        EXPECT_EQ(out.str(), kDeclaration + "<QUARN_Update>\n\t<File order=\"7\">\n" + c.lines +
                                 "\t</File>\n</QUARN_Update>\n\n")
            << c.mode;
    }
    std::ostringstream empty;
    EXPECT_TRUE(CreateZCLConfigFile(&empty, {}));
    EXPECT_EQ(empty.str(), kDeclaration + "<QUARN_Update>\n</QUARN_Update>\n\n");
    // The package's digest is "-1" when it cannot be read.
    std::filesystem::remove(dir.file("package.xml"));
    cfgEntry entry;
    entry.mode = MODE_ZCL_QUERY_DEPENDENCY;
    std::ostringstream unreadable;
    CreateZCLConfigFile(&unreadable, {entry});
    EXPECT_NE(unreadable.str().find("<Hash>-1</Hash>"), std::string::npos);
}

// --- the log queries -------------------------------------------------------------------

struct QueryCase {
    exmlMode mode;
    const char* query;
    const char* golden;
};

std::ostream& operator<<(std::ostream& out, const QueryCase& c) { return out << c.query; }

class LogQueries : public Questions, public testing::WithParamInterface<QueryCase> {};

TEST_P(LogQueries, AskThroughTheDropBoxAndAppendTheReply) {
    const QueryCase& c = GetParam();
    const std::string records = kDeclaration + "<ZclReply><Record id=\"1\">" + c.query + "</Record></ZclReply>\n";
    answer(c.query, records);
    ASSERT_TRUE(quarn->QueryZCL(reply, c.mode)) << int(quarn->getPIVRError());
    EXPECT_EQ(reply.str(), "before|" + records);
    EXPECT_EQ(dropBoxFile("update.xml"), golden(c.golden));
    ASSERT_EQ(ZclRequest.size(), 1u);
    EXPECT_EQ(ZclRequest[0].mode, c.mode);
    EXPECT_EQ(ZclRequest[0].source, "Update.xml");
    EXPECT_EQ(ZclRequest[0].destination, "Output.xml");
    // A drop box of 1 MiB, handed over with the control file's MD5, deleted.
    EXPECT_EQ(createdBlocks(), std::vector<unsigned>{32});
    const std::vector<Bytes> copy = sent(0x09);
    ASSERT_EQ(copy.size(), 5u);
    std::string hash;
    for (size_t part = 1; part < 5; ++part)
        hash += std::string(copy[part].begin() + 6, copy[part].begin() + (part < 4 ? 16 : 8));
    EXPECT_EQ(hash, md5(golden(c.golden)));
    EXPECT_EQ(sent(0x05).size(), 2u);
    EXPECT_FALSE(dropBoxLeft());
    EXPECT_EQ(quarn->m_copyState, 0);
    EXPECT_TRUE(store.violations().empty()) << store.endState();
    EXPECT_TRUE(loggedInOrder({"Initiating the update.", "AttachPartition succeeded",
                               "Finding where the dynamic partition was attached.", "Dynamic Partition Mount Point: ",
                               "/tmp/SECUPD/", "update.xml path: ", "/tmp/SECUPD/update.xml", "Update.xml Hash: ",
                               md5(golden(c.golden)), "Update.xml Content: ", "update.xml written",
                               "DetachPartition succeeded", "SecureQuarnCopy succeeded", "AttachPartition succeeded.",
                               "Dynamic Partition mount point: ", "output.xml path: ", "/tmp/SECUPD/output.xml",
                               "Contents of Output.xml", "DetachPartition succeeded",
                               "Delete Drop Box succeeded.", "QueryZCL succeeded"}));
    EXPECT_EQ(logLines().back().source, "QueryZCL");
}

INSTANTIATE_TEST_SUITE_P(Modes, LogQueries,
                         testing::Values(QueryCase{MODE_ZCL_QUERY_CURRENT_RECORDS, "current", "zcl-current.xml"},
                                         QueryCase{MODE_ZCL_QUERY_HISTORY_RECORDS, "history", "zcl-history.xml"},
                                         QueryCase{MODE_ZCL_QUERY_EVENT_RECORDS, "event", "zcl-event.xml"}),
                         [](const testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.query); });

TEST_F(Questions, AReplyIsTakenUpToItsFirstZeroByte) {
    answer("current", std::string("<a>\0<b>", 7));
    ASSERT_TRUE(quarn->QueryZCL(reply, MODE_ZCL_QUERY_CURRENT_RECORDS));
    EXPECT_EQ(reply.str(), "before|<a>");
}

TEST_F(Questions, TheReplyFileParsers) {
    dir.write("reply", std::string("x?>y\0z", 6));
    std::string text = "old";
    EXPECT_TRUE(readZclReplyFile(dir.file("reply"), text));
    EXPECT_EQ(text, "x?>y");
    EXPECT_FALSE(readZclReplyFile(dir.file("missing"), text));
    EXPECT_EQ(withoutXmlDeclaration(text), "y");
    EXPECT_EQ(withoutXmlDeclaration("no declaration"), "no declaration");
    EXPECT_TRUE(dependencyCheckPassed("<r><status>0</status></r>"));
    EXPECT_FALSE(dependencyCheckPassed("<r><status>10</status></r>"));
}

TEST_F(Questions, OnEsxiTheQueryAsksFor32MiB) {
    quarn->m_osType = ESXi;
    store.addFault(codeFault(0xA2, 0x07, 0x01));
    EXPECT_FALSE(quarn->QueryZCL(reply, MODE_ZCL_QUERY_CURRENT_RECORDS));
    EXPECT_EQ(createdBlocks(), std::vector<unsigned>{1024});
    // The error stays the create's own: nothing is cleaned up.
    EXPECT_EQ(quarn->getPIVRError(), PIVR_CREATEDROPBOXFAILED);
    EXPECT_TRUE(sent(0x08).empty());
    EXPECT_TRUE(loggedInOrder({"CreateDropBox failed", "QueryZCL failed"}));
    EXPECT_EQ(reply.str(), "before|");
}

TEST_F(Questions, RefusedRequestsStillTryToDeleteTheDropBox) {
    struct Case {
        exmlMode mode;
        bool session;
        bool leftover;  // row 0 still names a drop box the controller holds
        PIVRErrorCode code;
    };
    const Case cases[] = {
        {MODE_ZCL_UPDATE_RECORDS, true, true, PIVR_INVALIDZCLREQUEST},
        {MODE_ZCL_UPDATE_ENTIRE_INVENTORY, true, true, PIVR_INVALIDZCLREQUEST},
        {MODE_ZCL_QUERY_DEPENDENCY, true, true, PIVR_INVALIDZCLREQUEST},
        {MODE_ZCL_QUERY_CURRENT_RECORDS, false, true, PIVR_NOSESSION},
        // With no drop box to delete the clean-up's own failure is the last error.
        {MODE_ZCL_UPDATE_RECORDS, true, false, PIVR_DELETEDROPBOXFAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.session ? " session" : " none") + (c.leftover ? " leftover" : ""));
        quarn.reset();
        forget();
        quarn = c.session ? storeWithSession() : builtStore();
        startLog();
        store.setDynamicSlot(0, "SECUPD", 64);
        quarnPartInfo[0].partBitMap = c.leftover ? secureQuarn::swapBytes(0x0001) : 0;
        EXPECT_FALSE(quarn->QueryZCL(reply, c.mode));
        EXPECT_EQ(quarn->getPIVRError(), c.code);
        EXPECT_TRUE(sent(0x07).empty());
        EXPECT_EQ(sent(0x08).empty(), !c.session);
        if (c.session) {
            EXPECT_EQ(dropBoxLeft(), !c.leftover);
        }
        EXPECT_TRUE(logged(c.session ? "Invalid update ZCL request." : "QueryZCL called with NO active session"));
        EXPECT_TRUE(logged("QueryZCL failed"));
    }
}

// --- failures and their clean-up -------------------------------------------------------

class QuestionFailures;

struct QuestionFailure {
    const char* name;
    bool dependency;
    std::function<void(QuestionFailures&)> arrange;
    PIVRErrorCode code;
    bool detachTried;  // the clean-up detaches before it deletes
    std::vector<std::string> lines;  // logged in this order
};

std::ostream& operator<<(std::ostream& out, const QuestionFailure& f) { return out << f.name; }

class QuestionFailures : public Questions, public testing::WithParamInterface<QuestionFailure> {
public:
    using Questions::noAnswer;
    void TearDown() override {
        // The partition table outlives the object.
        quarnPartInfo[0].partName = dynDriveName;
        Questions::TearDown();
    }
    void fault(usbdisksim::StoreFault f) { store.addFault(f); }
    /// Row 0 loses its name once the drop box is mounted.
    void emptyDropBoxName() {
        shell.statusOf = [this](const std::string& command) {
            if (command == kRescanCommand) storeDisks->searchPass();
            if (command.compare(0, 6, "mount ") == 0) quarnPartInfo[0].partName.clear();
            return 0;
        };
    }
    void removePackage() { std::filesystem::remove(dir.file("package.xml")); }
};

TEST_P(QuestionFailures, GiveTheCodeAndCleanUp) {
    const QuestionFailure& f = GetParam();
    if (f.dependency) dependencyCheckSupported(true);
    f.arrange(*this);
    const size_t detachesBefore = sent(0x06).size();
    EXPECT_FALSE(f.dependency ? quarn->doDepCheck(reply, MODE_ZCL_QUERY_DEPENDENCY)
                              : quarn->QueryZCL(reply, MODE_ZCL_QUERY_CURRENT_RECORDS));
    EXPECT_EQ(quarn->getPIVRError(), f.code);
    EXPECT_EQ(reply.str(), "before|");
    EXPECT_FALSE(dropBoxLeft()) << store.endState();
    EXPECT_EQ(store.attachedDynamic(), 0);
    EXPECT_TRUE(loggedInOrder(f.lines));
    const std::vector<std::string> texts = logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "DetachPartition Failed."), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "DeleteDropBox Failed."), 0);
    // The clean-up's detach is the one after the last mount attempt.
    if (f.detachTried) {
        EXPECT_GT(sent(0x06).size(), detachesBefore);
    }
}

const char* const kRecordsFailed = "QueryZCL failed";

INSTANTIATE_TEST_SUITE_P(
    Cases, QuestionFailures,
    testing::Values(
        QuestionFailure{"AttachRefused", false, [](QuestionFailures& t) { t.fault(codeFault(0xA2, 0x05, 0x01, 1, 0)); },
                        PIVR_DROPBOXATTACHFAILED, true, {"AttachPartition failed.", kRecordsFailed}},
        QuestionFailure{"MountFails", false, [](QuestionFailures& t) { t.failMount(); }, PIVR_DROPBOXATTACHFAILED, true,
                        {"AttachPartition failed.", kRecordsFailed}},
        QuestionFailure{"NoDropBoxName", false, [](QuestionFailures& t) { t.emptyDropBoxName(); }, PIVR_MOUNTFAILED,
                        true,
                        {"Dynamic Partition volumeLabel is empty", "update.xml path could not be constructed",
                         kRecordsFailed}},
        QuestionFailure{"CopyCommandRefused", false,
                        [](QuestionFailures& t) { t.fault(codeFault(0xA2, 0x09, 0x01, 5)); }, PIVR_COPYFAILED, false,
                        {"SecureQuarnCopy failed", kRecordsFailed}},
        QuestionFailure{"SecondAttachRefused", false,
                        [](QuestionFailures& t) { t.fault(codeFault(0xA2, 0x05, 0x01, 2, 0)); },
                        PIVR_DROPBOXATTACHFAILED, true,
                        {"SecureQuarnCopy succeeded", "AttachPartition failed.", kRecordsFailed}},
        QuestionFailure{"NoReply", false, [](QuestionFailures& t) { t.noAnswer("current"); }, PIVR_NOREPLYFILE, true,
                        {"Output.xml file does NOT exist", kRecordsFailed}},
        QuestionFailure{"NoReplyToTheCheck", true, [](QuestionFailures& t) { t.noAnswer("dependency"); },
                        PIVR_NOREPLYFILE, true, {"output.xml file does NOT exist", "doDepCheck failed"}},
        QuestionFailure{"NoPackageToCopy", true, [](QuestionFailures& t) { t.removePackage(); }, PIVR_INTERNALERROR,
                        true, {"update.xml written", "doCopy failed", "doDepCheck failed"}},
        QuestionFailure{"CheckCopyRefused", true,
                        [](QuestionFailures& t) { t.fault(codeFault(0xA2, 0x09, 0x01, 5)); }, PIVR_COPYFAILED, false,
                        {"SecureQuarnCopy failed", "doDepCheck failed"}}),
    [](const testing::TestParamInfo<QuestionFailure>& info) { return std::string(info.param.name); });

// A detach the controller refuses is not tried again: it deletes no drop box
// it still shows the host, so the drop box stays, attached, and the last
// error is the clean-up's own.
TEST_F(Questions, ARefusedDetachLeavesTheDropBoxAttached) {
    store.addFault(codeFault(0xA2, 0x06, 0x01));
    EXPECT_FALSE(quarn->QueryZCL(reply, MODE_ZCL_QUERY_CURRENT_RECORDS));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_DELETEDROPBOXFAILED);
    EXPECT_TRUE(dropBoxLeft());
    EXPECT_EQ(store.attachedDynamic(), 1);
    EXPECT_TRUE(loggedInOrder({"DetachPartition failed", kRecordsFailed, "DeleteDropBox Failed."}));
    EXPECT_TRUE(sent(0x09).empty());
    // The refusal is a resent code: ten delete requests.
    EXPECT_EQ(sent(0x08).size(), 10u);
    const std::vector<std::string> events = store.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "delete dynamic=0x0001 refused: slot 0 is attached"), 10);
}

TEST_F(Questions, ADeleteRefusedAtTheEndIs25) {
    // The clean-up then deletes the drop box.
    store.addFault(codeFault(0xA2, 0x08, 0x01));
    EXPECT_FALSE(quarn->QueryZCL(reply, MODE_ZCL_QUERY_CURRENT_RECORDS));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_DROPBOXCLEANUPFAILED);
    EXPECT_TRUE(loggedInOrder({"Contents of Output.xml", "Delete Drop Box Failed.", "QueryZCL failed"}));
    EXPECT_FALSE(logged("DeleteDropBox Failed."));
    EXPECT_FALSE(dropBoxLeft());
}

TEST_F(Questions, ACleanUpThatFailsLeavesItsOwnCode) {
    store.addFault(codeFault(0xA2, 0x08, 0x01, 1, 2));
    EXPECT_FALSE(quarn->QueryZCL(reply, MODE_ZCL_QUERY_CURRENT_RECORDS));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_DELETEDROPBOXFAILED);
    EXPECT_TRUE(loggedInOrder({"Delete Drop Box Failed.", "QueryZCL failed", "DeleteDropBox Failed."}));
    EXPECT_TRUE(dropBoxLeft());
}

// --- the dependency check --------------------------------------------------------------

TEST_F(Questions, DependencyCheckNotSupportedReportsSuccessWithoutTheDropBox) {
    quarn.reset();
    forget();
    quarn = builtStore();  // not even a session is needed
    startLog();
    dependencyCheckSupported(false);
    EXPECT_TRUE(quarn->doDepCheck(reply, MODE_ZCL_QUERY_CURRENT_RECORDS));
    EXPECT_EQ(wire().size(), 1u);
    EXPECT_EQ(wire()[0], (Bytes{0x30, 0xBF, 0x01}));
    EXPECT_TRUE(logged("Dependency Checking is NOT supported by the Varnik FW.  Reporting success"));
    EXPECT_EQ(reply.str(), "before|");
}

TEST_F(Questions, DependencyCheckHandsOverThePackageAndPasses) {
    dependencyCheckSupported(true);
    ASSERT_TRUE(quarn->doDepCheck(reply, MODE_ZCL_QUERY_DEPENDENCY)) << int(quarn->getPIVRError());
    EXPECT_EQ(reply.str(), "before|");
    EXPECT_EQ(dropBoxFile("update.xml"), golden("zcl-dependency.xml"));
    EXPECT_EQ(dropBoxFile("package.xml"), "<package/>\n");
    ASSERT_EQ(ZclRequest.size(), 1u);
    EXPECT_EQ(ZclRequest[0].source, "update.xml");
    EXPECT_EQ(ZclRequest[0].destination, "output.xml");
    EXPECT_EQ(createdBlocks(), std::vector<unsigned>{32});
    EXPECT_FALSE(dropBoxLeft());
    EXPECT_TRUE(store.violations().empty()) << store.endState();
    EXPECT_TRUE(loggedInOrder({"Dependency Checking is supported by the Varnik FW", "update.xml Hash: ",
                               "update.xml Content: ", "update.xml written", "package.xml written",
                               "SecureQuarnCopy succeeded", "Contents of output.xml", "Delete Drop Box succeeded.",
                               "doDepCheck succeeded", "Dependency Check successful"}));
    // Without the separate flush of the log queries: only syncAll's.
    EXPECT_EQ(std::count(shell.commands.begin(), shell.commands.end(), "sync"), 1);
}

TEST_F(Questions, DependencyCheckFailureGivesTheReplyWithoutItsDeclaration) {
    struct Case {
        std::string reply;  // "" the controller's own: its check of the package failed
        std::string given;  // what the stream gets
    };
    const Case cases[] = {
        {kDeclaration + "<r><status>4</status><m>needs 2.0</m></r>\n", "\n<r><status>4</status><m>needs 2.0</m></r>\n"},
        {"<r>no status</r>", "<r>no status</r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        reply.str("before|");
        reply.seekp(0, std::ios::end);
        answer("dependency", c.reply);
        dependencyCheckSupported(true);
        EXPECT_FALSE(quarn->doDepCheck(reply, MODE_ZCL_QUERY_DEPENDENCY));
        EXPECT_EQ(reply.str(), "before|" + c.given);
        EXPECT_TRUE(loggedInOrder({"doDepCheck succeeded", "Dependency Check failed"}));
        EXPECT_FALSE(dropBoxLeft());
    }
}

TEST_F(Questions, DependencyCheckOfAPackageThatChangedOnTheWayFails) {
    // The controller's own check: the package it received is not the one hashed.
    dependencyCheckSupported(true);
    shell.statusOf = [this](const std::string& command) {
        if (command == kRescanCommand) storeDisks->searchPass();
        if (command == "sync") std::ofstream(dropBox + "/package.xml") << "<other/>";
        return 0;
    };
    EXPECT_FALSE(quarn->doDepCheck(reply, MODE_ZCL_QUERY_DEPENDENCY));
    EXPECT_NE(reply.str().find("<status>1</status>"), std::string::npos) << reply.str();
    EXPECT_EQ(reply.str().find("?>"), std::string::npos);
}

TEST_F(Questions, DependencyCheckRefusesOtherModesBeforeTheSession) {
    quarn.reset();
    forget();
    quarn = builtStore();
    startLog();
    dependencyCheckSupported(true);
    EXPECT_FALSE(quarn->doDepCheck(reply, MODE_ZCL_QUERY_CURRENT_RECORDS));
    EXPECT_TRUE(logged("doDepCheck called with incorrect queryType"));
    EXPECT_FALSE(logged("doDepCheck called with NO active session"));
    dependencyCheckSupported(true);
    EXPECT_FALSE(quarn->doDepCheck(reply, MODE_ZCL_QUERY_DEPENDENCY));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
    EXPECT_TRUE(logged("doDepCheck called with NO active session"));
    EXPECT_TRUE(sent(0x07).empty());
}

}  // namespace
