// The copy list: opening and closing it, what AddFile checks, examines,
// hashes and numbers for each operation, the older AddFile, the unchecked
// deletion, and the partition numbers.
#include <sys/stat.h>

#include <cerrno>

#include "QuarnTestSupport.h"

using namespace quarntest;

namespace {

// The digests of the three bytes "abc", which is what SetUp writes into fw.bin, and of empty
// input. If the content of fw.bin changes, the first two must follow.
const char* const kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";
const char* const kSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char* const kMd5Empty = "d41d8cd98f00b204e9800998ecf8427e";

/// The fields of a queued entry that the unchecked and the older queuing set.
struct Queued {
    // The order of the members matters, since the tests fill this struct by position.
    int order;
    exmlMode mode;
    int algorithm;
    std::string source, destination, hash;
    uint16_t partNum;
    // EXPECT_EQ needs this to compare two entries in one step, and the stream operator below lets
    // it print both when they differ.
    bool operator==(const Queued& o) const {
        return order == o.order && mode == o.mode && algorithm == o.algorithm && source == o.source &&
               destination == o.destination && hash == o.hash && partNum == o.partNum;
    }
};

std::ostream& operator<<(std::ostream& out, const Queued& q) {
    return out << q.order << " " << exmlModeText(q.mode) << " a" << q.algorithm << " '" << q.source << "' '"
               << q.destination << "' '" << q.hash << "' p" << q.partNum;
}

// Leaves out file size, file mode and omitDestination. A test that cares about those has to check
// them on the cfgEntry itself.
Queued queuedOf(const cfgEntry& e) {
    return Queued{e.order, e.mode, e.algorithm, e.source, e.destination, e.hash, e.partNum};
}

class CopyList : public BuiltStoreFixture {
protected:
    // Overriding replaces the base version, so it is called here by hand. The tests name fw.bin
    // and empty without a folder, which works only while the test folder is the current one.
    void SetUp() override {
        BuiltStoreFixture::SetUp();
        dir.write("fw.bin", "abc");
        dir.write("empty", "");
    }
    // Expected modes are read back from the file system and not written as constants, because the
    // umask of the process decides which permission bits a new file gets.
    mode_t modeOf(const std::string& name) const { return statOf(name).st_mode; }
    uint64_t sizeOf(const std::string& name) const { return static_cast<uint64_t>(statOf(name).st_size); }
    struct stat statOf(const std::string& name) const {
        struct stat st {};
        ::stat(dir.file(name).c_str(), &st);
        return st;
    }
};

// The paths are checked before the state of the list. On a closed list an empty source still
// reports PIVR_NOSOURCE, and only a call whose paths pass gets as far as PIVR_NOCOPYOPEN.
TEST_F(CopyList, MissingPathsAreReportedBeforeAClosedList) {
    struct Case {
        exmlMode mode;
        const char* source;
        const char* destination;
        PIVRErrorCode error;
        // The step at which the call gave up: 3 for the destination, 4 for the source and 6 for
        // the closed list.
        uint32_t stage;
    };
    const Case cases[] = {
        {MODE_FILECOPY, "fw.bin", "/payload/fw.bin", PIVR_NOCOPYOPEN, 6},
        {MODE_FILECOPY, "", "/payload/fw.bin", PIVR_NOSOURCE, 4},
        {MODE_FILECOPY, "fw.bin", "", PIVR_NODESTINATION, 3},
        {MODE_DIRMOVE, "", "qrn022/1/previous", PIVR_NOSOURCE, 4},
        {MODE_FILEMOVE, "qrn022/1/a", "", PIVR_NODESTINATION, 3},
        {MODE_DIRCOPY, "", "qrn022/1", PIVR_NOSOURCE, 4},
        {MODE_FILEAPPEND, "fw.bin", "", PIVR_NODESTINATION, 3},
        {MODE_SIGNEDUNZIP, "", "qrn021/1/x", PIVR_NOSOURCE, 4},
        // A folder creation needs no source.
        {MODE_DIRMAKE, "", "/payload", PIVR_NOCOPYOPEN, 6},
        {MODE_FILEDELETE, "", "", PIVR_NOCOPYOPEN, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(exmlModeText(c.mode)) + " '" + c.source + "' '" + c.destination + "'");
        // Clears the error before each row. Otherwise a code left by the row before could satisfy
        // a call that reported nothing.
        quarn->storeErrorInfo(PIVR_SUCCESS);
        EXPECT_FALSE(quarn->AddFile(c.source, c.destination, c.mode, DIGEST_MD5));
        EXPECT_EQ(quarn->getPIVRError(), c.error);
        EXPECT_EQ(quarn->m_errorStage, c.stage);
    }
    // Once more with the list open, to show that the refusal comes from the missing path and
    // queues nothing.
    ASSERT_TRUE(quarn->StartCopyFile());
    EXPECT_FALSE(quarn->AddFile("", "/payload/fw.bin", MODE_FILECOPY, DIGEST_MD5));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSOURCE);
    EXPECT_TRUE(quarn->m_cfgEntries.empty());
}

TEST_F(CopyList, OpensEmptyOnceAndClosesKeepingItsEntries) {
    // Given a value other than 0 beforehand, so that the check below proves the opening resets it.
    quarn->m_firstFileAdded = 1;
    startLog();
    ASSERT_TRUE(quarn->StartCopyFile());
    EXPECT_EQ(quarn->m_copyState, 1);
    EXPECT_EQ(quarn->m_cfgOrder, 1);
    EXPECT_EQ(quarn->m_firstFileAdded, 0u);
    ASSERT_TRUE(quarn->AddFile("", "/payload", MODE_DIRMAKE, DIGEST_SHA256));
    ASSERT_TRUE(quarn->AddFile("fw.bin", "/payload/fw.bin", MODE_FILECOPY, DIGEST_SHA256));

    // A second opening is refused and leaves the list as it was.
    EXPECT_FALSE(quarn->StartCopyFile());
    EXPECT_EQ(quarn->getPIVRError(), PIVR_COPYALREADYOPEN);
    EXPECT_TRUE(logged("l_state != 0"));
    EXPECT_EQ(logLines().back().source, "StartCopyFile");
    EXPECT_EQ(quarn->m_cfgEntries.size(), 2u);
    // The two entries took 1 and 2, so 3 is next. A refused opening that still reset the counter
    // would leave 1 here and numbers would be handed out twice.
    EXPECT_EQ(quarn->m_cfgOrder, 3);

    // Closing changes the state and keeps the entries, so they can still be read afterwards. It is
    // the next opening that empties the list.
    EXPECT_TRUE(quarn->EndCopyFile());
    EXPECT_EQ(quarn->m_copyState, 0);
    EXPECT_EQ(quarn->m_cfgEntries.size(), 2u);
    EXPECT_FALSE(quarn->AddFile("", "/payload/x", MODE_DIRMAKE, DIGEST_MD5));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOCOPYOPEN);

    // The next list starts empty and is numbered from 1 again.
    ASSERT_TRUE(quarn->StartCopyFile());
    EXPECT_TRUE(quarn->m_cfgEntries.empty());
    ASSERT_TRUE(quarn->AddFile("", "/payload", MODE_DIRMAKE, DIGEST_MD5));
    EXPECT_EQ(quarn->m_cfgEntries[0].order, 1);
}

// Two entries are duplicates when source and destination are both equal; the mode is not compared.
// A duplicate returns true without being queued, so the return value alone does not prove that a
// new entry exists.
TEST_F(CopyList, AcceptedOperationsAreNumberedInOrderDuplicatesAndRefusalsTakeNone) {
    ASSERT_TRUE(quarn->StartCopyFile());
    EXPECT_TRUE(quarn->AddFile("", "qrn022/1/current", MODE_DIRMAKE, DIGEST_MD5));
    // The source does not exist, so the call fails and uses up no number. The next accepted copy
    // gets 2.
    EXPECT_FALSE(quarn->AddFile("missing", "qrn022/1/current/missing", MODE_FILECOPY, DIGEST_MD5));
    EXPECT_TRUE(quarn->AddFile("fw.bin", "qrn022/1/current/fw.bin", MODE_FILECOPY, DIGEST_MD5));
    // The same pair in another mode counts as queued already.
    EXPECT_TRUE(quarn->AddFile("fw.bin", "qrn022/1/current/fw.bin", MODE_FILEAPPEND, DIGEST_MD5));
    // An empty source with this destination is the pair that the first folder creation stored, so
    // this deletion counts as queued already.
    EXPECT_TRUE(quarn->AddFile("", "qrn022/1/current", MODE_FILEDELETE, DIGEST_MD5));
    // A folder creation is stored without its source, so with one given it
    // is no duplicate of the stored pair.
    EXPECT_TRUE(quarn->AddFile("somewhere", "qrn022/1/current", MODE_DIRMAKE, DIGEST_MD5));
    // The same source to another destination is a new pair.
    EXPECT_TRUE(quarn->AddFile("fw.bin", "qrn022/1/previous/fw.bin", MODE_FILECOPY, DIGEST_MD5));

    std::vector<int> orders;
    std::vector<exmlMode> modes;
    for (const cfgEntry& e : quarn->m_cfgEntries) {
        orders.push_back(e.order);
        modes.push_back(e.mode);
    }
    // Seven calls leave four entries: one was refused and two were duplicates. The numbers stay
    // without gaps, so order always equals position plus one here.
    EXPECT_EQ(orders, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(modes, (std::vector<exmlMode>{MODE_DIRMAKE, MODE_FILECOPY, MODE_DIRMAKE, MODE_FILECOPY}));
}

// All bits set, a size that no file in these tests has. It marks the row whose source is a folder,
// because a folder's size depends on the file system.
const uint64_t kSizeOfExamined = ~0ull;

// One call of AddFile and the entry it must leave. Rows with an error use only the fields up to
// error.
struct AddCase {
    const char* name;
    exmlMode mode;
    std::string source;
    std::string destination;
    digestType digest;
    PIVRErrorCode error;  // PIVR_SUCCESS: queued
    // the queued entry
    std::string storedSource;
    std::string storedDestination;
    std::string hash;
    // Taken from the digits after qrn in a path, so qrn022/12345/current gives 22. A path such as
    // /payload/fw.bin gives 0.
    uint16_t partNum;
    uint64_t fileSize;     // kSizeOfExamined: whatever the file system reports
    const char* examined;  // the file whose mode bits are kept, or null
    // 1 for a copy hashed with MD5, 2 for one with SHA-256, and 0 for everything else. An append
    // and an ssib entry hold a hash and still have 0 here.
    uint32_t hashKind;
};

std::ostream& operator<<(std::ostream& out, const AddCase& c) { return out << c.name; }

/// A case the list refuses with error.
AddCase refused(const char* name, exmlMode mode, const std::string& source, const std::string& destination,
                digestType digest, PIVRErrorCode error) {
    // The fields of the stored entry are blank, because the test returns before it looks at them.
    return AddCase{name, mode, source, destination, digest, error, "", "", "", 0, 0, nullptr, 0};
}

class AddFileCases : public CopyList, public testing::WithParamInterface<AddCase> {};

TEST_P(AddFileCases, QueueWhatTheOperationNeeds) {
    const AddCase& c = GetParam();
    // Three archives for the signed unzip rows: a.zip has no signature, while b.zip and c.zip have
    // one. They are written for every row, as the other operations do not look at them.
    dir.write("a.zip", "zip-bytes");  // 9
    dir.write("b.zip", "zip");
    dir.write("b.zip.sig", "sig-bytes");  // 9
    dir.write("c.zip", "zip");
    dir.write("c.zip.sig", "s");
    // The name is compared as a std::string, since comparing two char pointers would compare
    // addresses. The package is left out for this one row alone.
    if (c.name != std::string("SignedUnzipWithoutPackage")) dir.write("package.xml", "<SoftwareComponent/>");  // 20
    ASSERT_TRUE(quarn->StartCopyFile());
    startLog();

    const bool queued = quarn->AddFile(c.source, c.destination, c.mode, c.digest);
    // The rows that succeed write a plain 0 as their error, which relies on PIVR_SUCCESS being 0.
    EXPECT_EQ(quarn->getPIVRError(), c.error);
    if (c.error != PIVR_SUCCESS) {
        EXPECT_FALSE(queued);
        EXPECT_TRUE(quarn->m_cfgEntries.empty());
        // Checks both directions: the message must appear for an internal error and must not
        // appear for any other refusal.
        EXPECT_EQ(logged("PIVR internal error"), c.error == PIVR_INTERNALERROR);
        return;
    }
    ASSERT_TRUE(queued);
    ASSERT_EQ(quarn->m_cfgEntries.size(), 1u);
    const cfgEntry& e = quarn->m_cfgEntries[0];
    EXPECT_EQ(e.order, 1);
    EXPECT_EQ(e.mode, c.mode);
    // Both values follow the digest the caller asked for. GPG is treated like MD5 here, with
    // algorithm 1 and a written destination, even though its copy carries no hash.
    EXPECT_EQ(e.algorithm, c.digest == DIGEST_SHA256 ? 2 : 1);
    EXPECT_EQ(e.omitDestination, c.digest == DIGEST_SHA256);
    EXPECT_EQ(e.source, c.storedSource);
    EXPECT_EQ(e.destination, c.storedDestination);
    EXPECT_EQ(e.hash, c.hash);
    EXPECT_EQ(e.hashKind, c.hashKind);
    EXPECT_EQ(e.partNum, c.partNum);
    EXPECT_EQ(e.fileSize, c.fileSize == kSizeOfExamined ? sizeOf(c.examined) : c.fileSize);
    // The whole st_mode is kept, which includes the file type bits beside the permissions.
    // Operations that examine no file leave 0.
    EXPECT_EQ(e.fileMode, c.examined == nullptr ? 0u : static_cast<uint32_t>(modeOf(c.examined)));
    EXPECT_EQ(e.reservedA, 0u);
    EXPECT_EQ(e.reservedB, 0u);
    // A queued entry has made no progress yet, so the fields that track the copying start at 0.
    EXPECT_EQ(e.bytesCopied, 0u);
    EXPECT_EQ(e.chunkState, 0u);
}

const std::string kCur = "qrn022/12345/current";
const std::string kPrev = "qrn022/12345/previous";

// A move and a folder deletion take the partition from the source: moving qrn022/12345/current to
// qrn021/12345/previous gives 22 and not 21. The other operations with a partition take it from
// the destination. For b.zip the size is the archive's 3 bytes plus the signature's 9 plus
// package.xml's 20, so 32. An empty file is accepted with MD5 but refused with SHA-256. Modes
// without handling of their own are still queued, with empty paths and partition 0.
INSTANTIATE_TEST_SUITE_P(
    Table, AddFileCases,
    testing::Values(
        AddCase{"FileCopyMd5", MODE_FILECOPY, "fw.bin", kCur + "/fw.bin", DIGEST_MD5, 0, "fw.bin", kCur + "/fw.bin",
                kMd5Abc, 22, 3, "fw.bin", 1},
        AddCase{"FileCopySha256", MODE_FILECOPY, "fw.bin", "/payload/fw.bin", DIGEST_SHA256, 0, "fw.bin",
                "/payload/fw.bin", kSha256Abc, 0, 3, "fw.bin", 2},
        AddCase{"FileCopyGpgHasNoHash", MODE_FILECOPY, "fw.bin", "/payload/fw.bin", DIGEST_GPG, 0, "fw.bin",
                "/payload/fw.bin", "", 0, 3, "fw.bin", 0},
        AddCase{"FileCopyEmptyFileMd5", MODE_FILECOPY, "empty", kCur + "/empty", DIGEST_MD5, 0, "empty",
                kCur + "/empty", kMd5Empty, 22, 0, "empty", 1},
        // An empty file gives SHA-256 no data: an internal error.
        refused("FileCopyEmptyFileSha256", MODE_FILECOPY, "empty", "/payload/empty", DIGEST_SHA256,
                PIVR_INTERNALERROR),
        refused("FileCopyMissingSource", MODE_FILECOPY, "missing", "/payload/missing", DIGEST_MD5, PIVR_STATFAILED),
        // A source that is no regular file is never read: MD5 marks it
        // unreadable, SHA-256 cannot open it.
        AddCase{"FileCopyFolderMd5", MODE_FILECOPY, ".", kCur + "/x", DIGEST_MD5, 0, ".", kCur + "/x", "-1", 22,
                kSizeOfExamined, ".", 1},
        refused("FileCopyFolderSha256", MODE_FILECOPY, ".", "/payload/x", DIGEST_SHA256, PIVR_INTERNALERROR),
        AddCase{"DirMakeDropBoxFolder", MODE_DIRMAKE, "", "/payload", DIGEST_SHA256, 0, "", "/payload", "", 0, 0,
                nullptr, 0},
        AddCase{"DirMakeKeepsNoSource", MODE_DIRMAKE, "D//12345", kCur, DIGEST_MD5, 0, "", kCur, "", 22, 0, nullptr, 0},
        AddCase{"DirMovePartitionFromSource", MODE_DIRMOVE, kCur, "qrn021/12345/previous", DIGEST_MD5, 0, kCur,
                "qrn021/12345/previous", "", 22, 0, nullptr, 0},
        AddCase{"FileMovePartitionFromSource", MODE_FILEMOVE, "qrn003/a", kPrev + "/a", DIGEST_MD5, 0, "qrn003/a",
                kPrev + "/a", "", 3, 0, nullptr, 0},
        AddCase{"DirDeleteKeepsTheSource", MODE_DIRDELETE, kPrev, "ignored", DIGEST_MD5, 0, kPrev, "", "", 22, 0,
                nullptr, 0},
        AddCase{"FileDeleteKeepsTheDestination", MODE_FILEDELETE, "ignored", "qrn021/x", DIGEST_MD5, 0, "",
                "qrn021/x", "", 21, 0, nullptr, 0},
        AddCase{"DestinationWithoutSlash", MODE_DIRMAKE, "", "qrn022", DIGEST_MD5, 0, "", "qrn022", "", 22, 0,
                nullptr, 0},
        AddCase{"FileAppendAlwaysMd5", MODE_FILEAPPEND, "fw.bin", kCur + "/fw.bin", DIGEST_SHA256, 0, "fw.bin",
                kCur + "/fw.bin", kMd5Abc, 22, 3, "fw.bin", 0},
        AddCase{"SsibHasNoDestination", MODE_SSIB, "fw.bin", kCur + "/x", DIGEST_SHA256, 0, "fw.bin", "", kMd5Abc, 0,
                3, "fw.bin", 0},
        refused("SsibMissingSource", MODE_SSIB, "missing", "", DIGEST_MD5, PIVR_STATFAILED),
        AddCase{"SignedUnzipSumsTheThreeSizes", MODE_SIGNEDUNZIP, "b.zip", "qrn021/12345/x", DIGEST_MD5, 0, "b.zip",
                "qrn021/12345/x", "", 21, 3 + 9 + 20, "b.zip", 0},
        refused("SignedUnzipWithoutSignature", MODE_SIGNEDUNZIP, "a.zip", "qrn021/12345/x", DIGEST_MD5,
                PIVR_NOSIGNATUREFILE),
        refused("SignedUnzipWithoutPackage", MODE_SIGNEDUNZIP, "c.zip", "qrn021/12345/x", DIGEST_MD5,
                PIVR_NOPACKAGEFILE),
        refused("SignedUnzipWithoutArchive", MODE_SIGNEDUNZIP, "missing.zip", "qrn021/12345/x", DIGEST_MD5,
                PIVR_STATFAILED),
        // Nothing queues these with paths; their entries carry none.
        AddCase{"DirCopyKeepsNoPaths", MODE_DIRCOPY, "fw.bin", kCur, DIGEST_MD5, 0, "", "", "", 0, 0, nullptr, 0},
        AddCase{"ControllerLogModeKeepsNoPaths", MODE_ZCL_QUERY_CURRENT_RECORDS, "fw.bin", kCur, DIGEST_SHA256, 0, "",
                "", "", 0, 0, nullptr, 0},
        AddCase{"UnknownModeKeepsNoPaths", static_cast<exmlMode>(17), "fw.bin", kCur, DIGEST_MD5, 0, "", "", "", 0, 0,
                nullptr, 0}),
    [](const testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

// The detail tells apart failures that share the same error code, here a missing file and a path
// that runs through something that is no folder.
TEST_F(CopyList, FailedExaminationKeepsTheErrnoByte) {
    ASSERT_TRUE(quarn->StartCopyFile());
    EXPECT_FALSE(quarn->AddFile("missing", "/payload/missing", MODE_FILECOPY, DIGEST_MD5));
    EXPECT_EQ(quarn->m_errorDetail, ENOENT);
    // fw.bin is a regular file, so a path below it fails with ENOTDIR and not with ENOENT.
    EXPECT_FALSE(quarn->AddFile("fw.bin/below", "/payload/x", MODE_FILECOPY, DIGEST_MD5));
    EXPECT_EQ(quarn->m_errorDetail, ENOTDIR);
    // All three files of an archive are looked at; the first failure counts.
    EXPECT_FALSE(quarn->AddFile("fw.bin", "qrn021/x", MODE_SIGNEDUNZIP, DIGEST_MD5));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSIGNATUREFILE);
    EXPECT_EQ(quarn->m_errorDetail, ENOENT);
}

// Opening a FIFO for reading normally waits until someone opens it for writing. If the source were
// opened that way before its type is checked, this test would hang instead of failing.
TEST_F(CopyList, SourceThatIsAFifoNeverBlocks) {
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ASSERT_TRUE(quarn->StartCopyFile());
    // Its MD5 is the mark of an unreadable file, which matches nothing.
    ASSERT_TRUE(quarn->AddFile("pipe", kCur + "/pipe", MODE_FILECOPY, DIGEST_MD5));
    EXPECT_EQ(quarn->m_cfgEntries[0].hash, unreadableDigest);
    // The mark does not even match itself. Otherwise two unreadable files would count as having
    // the same content.
    EXPECT_FALSE(digestsMatch(quarn->m_cfgEntries[0].hash, quarn->m_cfgEntries[0].hash));
    // The same source under SHA-256 is refused outright, so no entry with the unreadable mark
    // arises on this path.
    EXPECT_FALSE(quarn->AddFile("pipe", "/payload/pipe", MODE_FILECOPY, DIGEST_SHA256));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_INTERNALERROR);
}

// This is plain text equality with one exception, the mark "-1". Two empty strings match, so an
// entry without a hash equals another one without a hash. Letter case counts, so digests have to
// be written in lower case throughout.
TEST(Digests, MatchOnlyWhenEqualAndReadable) {
    EXPECT_TRUE(digestsMatch(kMd5Abc, kMd5Abc));
    EXPECT_TRUE(digestsMatch("", ""));
    EXPECT_FALSE(digestsMatch("-1", "-1"));
    EXPECT_FALSE(digestsMatch(kMd5Abc, "-1"));
    EXPECT_FALSE(digestsMatch("-1", kMd5Abc));
    EXPECT_FALSE(digestsMatch(kMd5Abc, "900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_FALSE(digestsMatch(kMd5Abc, kMd5Empty));
}

// The counter is raised before it is used, so the first entry of a fresh list gets 2, where the
// checked AddFile would give it 1.
TEST_F(CopyList, UncheckedDeletionTakesTheNextOrderAhead) {
    // It checks neither the list's state nor the path.
    EXPECT_TRUE(quarn->DeleteQuarnFile("qrn022/12345/current/x"));
    // Opening the list drops the entry queued above while it was closed, which is why only two are
    // counted below.
    ASSERT_TRUE(quarn->StartCopyFile());
    EXPECT_TRUE(quarn->DeleteQuarnFile("qrn022/12345/current/fw.bin"));
    EXPECT_TRUE(quarn->DeleteQuarnFile("/payload/y"));
    ASSERT_EQ(quarn->m_cfgEntries.size(), 2u);
    EXPECT_EQ(queuedOf(quarn->m_cfgEntries[0]),
              (Queued{2, MODE_FILEDELETE, 1, "", "qrn022/12345/current/fw.bin", "", 22}));
    EXPECT_EQ(queuedOf(quarn->m_cfgEntries[1]), (Queued{3, MODE_FILEDELETE, 1, "", "/payload/y", "", 0}));
    // The destination is the only path a deletion carries, so it must not be left out when the
    // element is written.
    EXPECT_FALSE(quarn->m_cfgEntries[0].omitDestination);
}

// This overload takes a bool instead of a mode and a digest. Like the newer one it checks the
// paths first: the two calls with an empty path report that path although the list is still
// closed.
TEST_F(CopyList, OlderAddFileQueuesAFileCopyWithMd5) {
    EXPECT_FALSE(quarn->AddFile("fw.bin", "22/x", true));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOCOPYOPEN);
    EXPECT_FALSE(quarn->AddFile("", "22/x", false));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSOURCE);
    EXPECT_EQ(quarn->m_errorStage, 4u);
    EXPECT_FALSE(quarn->AddFile("fw.bin", "", false));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NODESTINATION);
    EXPECT_EQ(quarn->m_errorStage, 3u);

    ASSERT_TRUE(quarn->StartCopyFile());
    // A source that cannot be examined uses up no number. The copy that follows still gets 2, the
    // first number this way of queuing gives out.
    EXPECT_FALSE(quarn->AddFile("missing", "22/x", false));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_STATFAILED);
    EXPECT_EQ(quarn->m_errorDetail, ENOENT);
    ASSERT_TRUE(quarn->AddFile("fw.bin", "22/fw.bin", false));
    ASSERT_TRUE(quarn->AddFile("fw.bin", "22/fw.bin", true));  // queued already
    ASSERT_TRUE(quarn->AddFile("empty", kCur + "/empty", false));
    ASSERT_EQ(quarn->m_cfgEntries.size(), 2u);
    const cfgEntry& e = quarn->m_cfgEntries[0];
    // The partition 22 comes from the leading digits of 22/fw.bin. The bool makes no difference to
    // what is queued: the second call passes true and counts as a duplicate of the first.
    EXPECT_EQ(queuedOf(e), (Queued{2, MODE_FILECOPY, 1, "fw.bin", "22/fw.bin", kMd5Abc, 22}));
    EXPECT_EQ(e.fileSize, 3u);
    EXPECT_EQ(e.fileMode, static_cast<uint32_t>(modeOf("fw.bin")));
    // Its partition number is read as a plain number.
    EXPECT_EQ(queuedOf(quarn->m_cfgEntries[1]), (Queued{3, MODE_FILECOPY, 1, "empty", kCur + "/empty", kMd5Empty, 0}));
}

// Reads leading decimal digits and stops at the first other character. 015 is 15 and not the octal
// 13, and 12ab/c gives 12. A path that begins with a letter or a slash gives 0, so qrn022/a does
// not yield 22 here as it does in the newer AddFile. A number without any slash is read as well.
TEST(CopyListPartition, NumberBeforeTheFirstSlash) {
    const std::pair<const char*, short> cases[] = {
        {"", 0},    {"22/x", 22},      {"7", 7},   {"015/b/c", 15},
        {"12ab/c", 12}, {"qrn022/a", 0}, {"/22", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GetPartNum(c.first), c.second) << c.first;
}

}  // namespace
