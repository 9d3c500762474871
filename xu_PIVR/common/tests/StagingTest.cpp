// Drop-box staging against the simulated store, whose drop box and QRN022
// are the directories the program writes and reads as their mounts: the
// drop box's size, passes and chunks, both drivers end to end, every failure
// code with its clean-up, the older copy command on the wire and the read-back
// of the copies.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "MD5Wrapper.h"
#include "DropBoxFixture.h"
#include "QuarnIPMI.h"
#include "SHA.h"

using namespace quarntest;

namespace {

// Adds nothing to the fixture, but gives the tests here one suite name and the later fixtures one
// base. Passes calls a single pass directly, Failures runs a whole driver with one thing broken,
// and Verify starts from a copy already in place, so each stage can fail on its own.
class Staging : public DropBoxFixture {};

// --- the drop box's size ----------------------------------------------------------

TEST_F(Staging, DropBoxSizeFromTheFileCopies) {
    // Each row queues only modes and sizes, because the calculation needs no real file. The
    // expected size is the sum rounded up to a multiple of 0x8000, at least 0x10000, plus the
    // reserve kEps: 100 bytes give the minimum, and 0x10001 gives 0x18000. The row with a signed
    // unzip expects five reserves instead of one.
    struct Case {
        std::vector<std::pair<exmlMode, uint64_t>> entries;
        unsigned size;
    };
    const Case cases[] = {
        {{{MODE_FILECOPY, 100}}, 0x10000 + kEps},
        {{{MODE_FILECOPY, 0x8000}, {MODE_FILECOPY, 0x8000}}, 0x10000 + kEps},
        {{{MODE_FILECOPY, 0x10001}}, 0x18000 + kEps},
        {{{MODE_SIGNEDUNZIP, 0x20000}}, 0x20000 + 5 * kEps},
        // Other modes count nothing; sizes are taken modulo 2^32.
        {{{MODE_DIRMAKE, 0x90000}, {MODE_FILEAPPEND, 0x90000}, {MODE_SSIB, 0x90000}}, 0x10000 + kEps},
        {{{MODE_FILECOPY, 0x100000000ull + 0x20000}}, 0x20000 + kEps},
    };
    for (const Case& c : cases) {
        // The entries belong to the shared object, so without clearing them the sizes of one row
        // would add to the next.
        quarn->m_cfgEntries.clear();
        for (const auto& e : c.entries) {
            cfgEntry entry;
            entry.mode = e.first;
            entry.fileSize = e.second;
            quarn->m_cfgEntries.push_back(entry);
        }
        unsigned size = 0;
        quarn->CalculateAndAdjustPayloadSize(size);
        EXPECT_EQ(size, c.size) << c.entries.size() << " entries, first " << c.entries.front().second;
    }
}

// --- one pass at a time -------------------------------------------------------------

class Passes : public Staging {
protected:
    std::ostringstream stream;
    // Index of the first entry not yet finished. The pass takes it by reference and moves it on,
    // so calling pass() again resumes where the last call stopped.
    unsigned long next = 0;

    void SetUp() override {
        Staging::SetUp();
        std::filesystem::create_directories(dropBox + "/payload");
        // These tests call a pass without its driver, so the mount point and the payload directory
        // are prepared here. The mount point ends in a slash.
        std::strcpy(DynMountPoint, "/tmp/SECUPD/");
    }
    cfgEntry& entry(size_t i) { return quarn->m_cfgEntries.at(i); }
    /// One older-method pass from next with that capacity; its elements.
    std::string pass(unsigned long capacity, bool newer = false) {
        // Emptying the stream makes the returned text the elements of this pass alone; next and
        // the entries' chunk state carry over on purpose.
        stream.str("");
        EXPECT_TRUE(newer ? quarn->populateDynPartGenRomPlus(DynMountPoint, stream, next, capacity)
                          : quarn->populateDynPart(DynMountPoint, stream, next, capacity));
        return stream.str();
    }
};

// With the reserve taken off, a pass holds 0x100 bytes, so 0x101 bytes need two chunks. The first
// goes out as filecopy, which starts the destination file, and the second as fileappend, which
// adds the last byte. Each element carries the MD5 of its own chunk, not that of the whole file.
TEST_F(Passes, AFileLargerThanAPassGoesInChunks) {
    // A large file's chunking scaled down: capacity eps + 0x100, a file one byte larger.
    dir.write("big", pattern(0x101));
    queue({{dir.file("big"), kCur + "/big", MODE_FILECOPY}});
    const std::string first = pass(kEps + 0x100);
    EXPECT_EQ(dropBoxFile("FileChunk0"), pattern(0x100));
    EXPECT_EQ(first, "\t<File order=\"0\"><Hash>" + md5(pattern(0x100)) + "</Hash><Source>FileChunk0</Source>"
                     "<Destination>" + kCur + "/big</Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n");
    // The low bits hold 2 while chunks remain, and the bits from 6 up hold the number of the next
    // chunk, here 1, which names FileChunk1. When the last chunk is out the whole value becomes 1,
    // the finished state.
    EXPECT_EQ(entry(0).chunkState, (1 << 6) | 2);
    EXPECT_EQ(entry(0).bytesCopied, 0x100u);
    // The index stays on the entry until its last chunk is written; moving it earlier would drop
    // the rest of the file.
    EXPECT_EQ(next, 0u);
    const std::string second = pass(kEps + 0x100);
    EXPECT_EQ(dropBoxFile("FileChunk1"), pattern(0x101).substr(0x100));
    EXPECT_EQ(second, "\t<File order=\"0\"><Hash>" + md5(pattern(0x101).substr(0x100)) +
                          "</Hash><Source>FileChunk1</Source><Destination>" + kCur +
                          "/big</Destination><Mode>fileappend</Mode><Algorithm>MD5</Algorithm>\n</File>\n");
    EXPECT_EQ(entry(0).chunkState, 1);
    EXPECT_EQ(entry(0).bytesCopied, 0x101u);
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(logFrom("Split File: Creating Chunk").back(), "FileChunk1");
    EXPECT_TRUE(logged("Last Split File Chunk"));
}

// The boundary of the case above: a size equal to the pass is not split, so the file keeps its own
// path in the drop box. The order differs too: a whole file's is its entry's index plus one, here
// 1, while a chunk's is the index itself.
TEST_F(Passes, AFileOfExactlyAPassIsCopiedWhole) {
    dir.write("exact", pattern(0x100));
    queue({{dir.file("exact"), kCur + "/exact", MODE_FILECOPY}});
    EXPECT_EQ(pass(kEps + 0x100), "\t<File order=\"1\"><Hash>" + md5(pattern(0x100)) +
                                      "</Hash><Source>12345/current/exact</Source><Destination>" + kCur +
                                      "/exact</Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n");
    EXPECT_EQ(dropBoxFile("12345/current/exact"), pattern(0x100));
    EXPECT_EQ(next, 1u);
}

// After the first 0x90 bytes only 0x70 of the 0x100 are left. The second file would fit a pass of
// its own, so it waits for the next one, untouched with state 0, and is not split.
TEST_F(Passes, WholeFilesWhileTheyFitThenTheNextPass) {
    dir.write("a", pattern(0x90));
    dir.write("b", pattern(0x90));
    queue({{dir.file("a"), kCur + "/a", MODE_FILECOPY}, {dir.file("b"), kCur + "/b", MODE_FILECOPY}});
    pass(kEps + 0x100);
    EXPECT_EQ(next, 1u);
    EXPECT_TRUE(logged("FileSize > AvailableSpace"));
    EXPECT_EQ(entry(1).chunkState, 0);
    pass(kEps + 0x100);
    EXPECT_EQ(next, 2u);
}

TEST_F(Passes, WholeFilesBeforeAChunkLeaveItsLengthAndNothingFollowsIt) {
    // The reserve holds the whole files before a chunk: it is capacity less
    // the reserve long all the same.
    dir.write("small", pattern(0x40));
    dir.write("big", pattern(0x300));
    queue({{dir.file("small"), kCur + "/small", MODE_FILECOPY},
           {dir.file("big"), kCur + "/big", MODE_FILECOPY},
           {dir.file("small"), kCur + "/again", MODE_FILECOPY}});
    // The small file takes 0x40 bytes, yet the chunk still gets the full 0x100 and not 0xC0. The
    // pass ends at the chunk, so the third entry waits although it is small.
    const std::string elements = pass(kEps + 0x100);
    EXPECT_EQ(dropBoxFile("FileChunk0"), pattern(0x100));
    EXPECT_EQ(entry(1).bytesCopied, 0x100u);
    EXPECT_EQ(next, 1u);
    EXPECT_EQ(entry(2).chunkState, 0);
    EXPECT_NE(elements.find("<Source>12345/current/small</Source>"), std::string::npos);
    EXPECT_EQ(elements.find("again"), std::string::npos);
    pass(kEps + 0x100);
    EXPECT_EQ(entry(1).bytesCopied, 0x200u);
    // Passes two and three bring the count to 0x200 and 0x300. The third chunk completes the file
    // and moves next to 2, and that pass ends there too, leaving the last entry for a fourth.
    pass(kEps + 0x100);
    EXPECT_EQ(entry(1).bytesCopied, 0x300u);
    EXPECT_EQ(entry(1).chunkState, 1);
    EXPECT_EQ(next, 2u);
}

TEST_F(Passes, TheFirstChunkOfTheLargestOlderDropBoxIsItsCapacityLessTheReserve) {
    // Capacity 0x1D00000: the package description, then a file one byte
    // larger than a pass takes.
    dir.write("big", pattern(0x1C00001));
    queue({{dir.file("package.xml"), kCur + "/package.xml", MODE_FILECOPY},
           {dir.file("big"), kCur + "/big", MODE_FILECOPY}});
    // 0x1D00000 less the reserve of 0x100000 is 0x1C00000, so one byte is left for the second
    // pass. The 11 bytes of the package description do not shorten the chunk.
    pass(0x1D00000);
    EXPECT_EQ(std::filesystem::file_size(dropBox + "/FileChunk0"), 0x1C00000u);
    EXPECT_EQ(dropBoxFile("12345/current/package.xml"), "<package/>\n");
    EXPECT_EQ(entry(1).bytesCopied, 0x1C00000u);
    pass(0x1D00000);
    EXPECT_EQ(dropBoxFile("FileChunk1"), pattern(0x1C00001).substr(0x1C00000));
    EXPECT_EQ(entry(1).chunkState, 1);
    EXPECT_EQ(next, 2u);
}

TEST_F(Passes, WholeFilesBeyondHalfTheReserveShortenTheChunk) {
    // Half the reserve stays for the control file and the file system's own
    // tables: what the whole files take beyond the other half comes off the
    // chunk, so the drop box never overflows.
    const unsigned long capacity = kEps + 0x90000;
    dir.write("fill", pattern(0x88000));
    dir.write("big", pattern(0xA0000));
    queue({{dir.file("fill"), kCur + "/fill", MODE_FILECOPY}, {dir.file("big"), kCur + "/big", MODE_FILECOPY}});
    pass(capacity);
    EXPECT_EQ(dropBoxFile("FileChunk0"), pattern(0x88000));
    EXPECT_EQ(entry(1).bytesCopied, 0x88000u);
    EXPECT_EQ(next, 1u);
    // A pass of its own takes the full length.
    pass(capacity);
    EXPECT_EQ(dropBoxFile("FileChunk1"), pattern(0xA0000).substr(0x88000));
    EXPECT_EQ(next, 2u);
}

TEST_F(Passes, AChunkThatCanHoldNothingFailsThePass) {
    // A drop box no larger than its reserve: no pass would ever move on.
    dir.write("big", pattern(0x10));
    queue({{"", kCur, MODE_DIRMAKE}, {dir.file("big"), kCur + "/big", MODE_FILECOPY}});
    // With capacity equal to the reserve the chunk length is 0. The pass must report failure: were
    // it to succeed with next unchanged, a driver repeating passes until the list is done would
    // never finish.
    EXPECT_FALSE(quarn->populateDynPart(DynMountPoint, stream, next, kEps));
    EXPECT_EQ(logFrom("Could not read file"),
              (std::vector<std::string>{"Could not read file", "populateDynPart failed"}));
    EXPECT_EQ(entry(1).bytesCopied, 0u);
    EXPECT_FALSE(std::filesystem::exists(dropBox + "/FileChunk0"));
}

TEST_F(Passes, OtherModesAndTheSpaceTheyTake) {
    dir.write("ssibinput.xml", "<task/>");
    dir.write("a", pattern(0x10));
    queue({{"qrn022/12345/previous", "", MODE_DIRDELETE},
           {kCur, "qrn022/12345/previous", MODE_DIRMOVE},
           {"", kCur + "/old", MODE_FILEDELETE},
           {"", kCur, MODE_DIRMAKE},
           {dir.file("ssibinput.xml"), "", MODE_SSIB},
           {dir.file("a"), kCur + "/a", MODE_FILEAPPEND},
           {dir.file("a"), kCur + "/b", MODE_FILECOPY}});
    // Each entry's own size is taken from the pass, an ignored append's too.
    const std::string elements = pass(kEps + 0x17 + 0xF);
    EXPECT_EQ(next, 6u);
    EXPECT_EQ(dropBoxFile("ssibinput.xml"), "<task/>");
    EXPECT_TRUE(std::filesystem::is_directory(dropBox + "/12345/current"));
    EXPECT_EQ(elements.find("fileappend"), std::string::npos);
    for (const char* text : {"dirdelete", "dirmove", "filedelete", "dirmake", "ssib", "fileappend ignored"})
        EXPECT_TRUE(logged(text)) << text;
    EXPECT_EQ(entry(4).chunkState, 0);  // a task file keeps its state
}

TEST_F(Passes, TheSpaceLeftNeverUnderflows) {
    dir.write("a", pattern(0x10));
    queue({{dir.file("a"), kCur + "/huge", MODE_FILEAPPEND}, {dir.file("a"), kCur + "/a", MODE_FILECOPY}});
    // Set by hand after queueing, as no real file could be this large. The size far exceeds the
    // pass, so plain unsigned subtraction would wrap to a huge remainder and let the second file
    // into the first pass. Stopping at 0 sends it to the second pass instead.
    entry(0).fileSize = 0x7FFFFFFFFFFFull;
    pass(kEps + 0x100);
    EXPECT_EQ(next, 1u);
    pass(kEps + 0x100);
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(dropBoxFile("12345/current/a"), pattern(0x10));
}

// The newer pass creates the payload folder in the drop box itself, so the folder gets no element.
// The list is queued for SHA-256, yet the chunk's element names MD5, since its hash is computed
// for the chunk and not taken from the queued entry. The order is 1, the index of the file's
// entry.
TEST_F(Passes, TheNewerPassMakesFoldersWithoutElementsAndChunksCarryMd5) {
    dir.write("big", pattern(0x101));
    queue({{"", "/payload", MODE_DIRMAKE}, {dir.file("big"), "/payload/big", MODE_FILECOPY}}, DIGEST_SHA256);
    const std::string elements = pass(kEps + 0x100, true);
    EXPECT_EQ(elements, "\t<File order=\"1\"><Hash>" + md5(pattern(0x100)) +
                            "</Hash><Source>FileChunk0</Source><Destination>/payload/big</Destination>"
                            "<Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n");
    EXPECT_EQ(logFrom("Entering populateDynPartGenRomPlus").back(), "Leaving populateDynPartGenRomPlus");
}

TEST_F(Passes, AFailedCopyFailsThePass) {
    queue({{dir.file("fw.bin"), "/payload/fw.bin", MODE_FILECOPY}});
    // The file goes only after queueing, when its size and hash are already in the entry, so the
    // failure comes from the copy step and not from building the list.
    std::filesystem::remove(dir.file("fw.bin"));
    stream.str("");
    EXPECT_FALSE(quarn->populateDynPart(DynMountPoint, stream, next, kEps + 0x10000));
    EXPECT_EQ(logFrom("doCopy failed"), (std::vector<std::string>{"doCopy failed", "populateDynPart failed"}));
    // The same entry is tried again with the newer method, which must fail as well and still log
    // that it leaves.
    EXPECT_FALSE(quarn->populateDynPartGenRomPlus(DynMountPoint, stream, next, kEps + 0x10000));
    EXPECT_EQ(logFrom("populateDynPart failed with error code 31"),
              (std::vector<std::string>{"populateDynPart failed with error code 31",
                                        "Leaving populateDynPartGenRomPlus"}));
}

TEST_F(Passes, AChunkThatCannotBeReadFailsThePass) {
    dir.write("big", pattern(0x101));
    queue({{dir.file("big"), kCur + "/big", MODE_FILECOPY}});
    // The entry keeps the queued size of 0x101, so the pass still chooses the chunk path and then
    // finds nothing to read. The count of copied bytes must stay 0, or a later pass would skip
    // data that never went out.
    std::filesystem::resize_file(dir.file("big"), 0);
    EXPECT_FALSE(quarn->populateDynPart(DynMountPoint, stream, next, kEps + 0x100));
    EXPECT_TRUE(logged("Could not read file"));
    EXPECT_EQ(entry(0).bytesCopied, 0u);
}

// --- the older method end to end ----------------------------------------------------

TEST_F(Staging, OlderMethodCopiesVerifiesAndDeletesTheDropBox) {
    queueOlderList();
    ASSERT_TRUE(quarn->CompleteCopyFile()) << int(quarn->getPIVRError());
    EXPECT_EQ(qrn022Files(), (std::vector<std::string>{"12345/current/fw.bin 1000 " + md5(pattern(1000)),
                                                       "12345/current/package.xml 11 " + md5("<package/>\n")}));
    EXPECT_EQ(quarn->m_copyState, 0);
    EXPECT_TRUE(quarn->m_copyVerified);
    EXPECT_FALSE(dropBoxLeft());
    EXPECT_EQ(store.attachedStatic(), 0);
    // One pass: the control file in the drop box is the one whose MD5 went out.
    const std::string control = dropBoxFile("update.xml");
    EXPECT_EQ(control, document(quarn->m_cfgEntries, false));
    const std::vector<Bytes> copy = sent(0x09);
    ASSERT_EQ(copy.size(), 5u);
    EXPECT_EQ(copy[0], (Bytes{0x30, 0xA2, 0x09, 0x34, 0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
    std::string hash;
    // The characters start at byte 6 of each part. Parts 1 to 3 carry ten each and part 4 the last
    // two, together the 32 characters of an MD5 in hex.
    for (size_t part = 1; part < 5; ++part) hash += std::string(copy[part].begin() + 6, copy[part].begin() + (part < 4 ? 16 : 8));
    EXPECT_EQ(hash, md5(control));
    EXPECT_TRUE(store.violations().empty());
    EXPECT_TRUE(loggedInOrder({"SecureQuarnCopy succeeded", "DeleteDropBox succeeded", "VerifyCopyFiles Succeeded",
                               "Copy verification Succeeded"}));
    for (const char* text : {"CreateDropBox succeeded", "AttachPartition succeeded", "SecureQuarnCopy succeeded",
                             "VerifyCopyFiles Succeeded"})
        EXPECT_TRUE(logged(text)) << text;
}

TEST_F(Staging, OlderMethodInPassesWithChunks) {
    // The smallest drop box: 0x10000 bytes of files a pass.
    quarn->m_maxDropBoxSize = 0x10000 + kEps;
    dir.write("fw.bin", pattern(0x18000));
    queueOlderList();
    ASSERT_TRUE(quarn->CompleteCopyFile()) << int(quarn->getPIVRError());
    EXPECT_EQ(qrn022Files(), (std::vector<std::string>{"12345/current/fw.bin 98304 " + md5(pattern(0x18000)),
                                                       "12345/current/package.xml 11 " + md5("<package/>\n")}));
    // Two passes, each handed over with its own copy command.
    EXPECT_EQ(sent(0x09).size(), 10u);
    EXPECT_EQ(sent(0x05).size(), 3u);  // two drop-box attaches and the verification's
    // Each pass first clears the chunks of the passes before it, in the foreground.
    EXPECT_EQ(std::count(shell.commands.begin(), shell.commands.end(), "rm -f /tmp/SECUPD/FileChunk* > /dev/null 2>&1"), 2);
    // The last pass's control file holds only the last chunk.
    const std::string last = pattern(0x18000).substr(0x10000);
    EXPECT_EQ(dropBoxFile("update.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n\t<File order=\"3\">"
                                         "<Hash>" + md5(last) + "</Hash><Source>FileChunk1</Source><Destination>" +
                                         kCur + "/fw.bin</Destination><Mode>fileappend</Mode><Algorithm>MD5</Algorithm>"
                                         "\n</File>\n</QUARN_Update>\n\n");
    EXPECT_FALSE(std::filesystem::exists(dropBox + "/12345/current/package.xml"));
    EXPECT_FALSE(dropBoxLeft());
    EXPECT_TRUE(store.violations().empty());
}

TEST_F(Staging, OlderMethodWhoseDropBoxIsTheReserveAloneFailsInsteadOfLooping) {
    // File sizes whose sum wraps 32 bits just below 2^32 round up to 0: the
    // drop box is the reserve alone and no pass could place a byte.
    queueOlderList();
    // The 11 bytes of the package description bring the sum to exactly 0xFFFFF000. The next
    // multiple of 0x8000 is 2^32, which is 0 in 32 bits, so only the reserve is left as the size.
    quarn->m_cfgEntries[3].fileSize = 0xFFFFF000u - 11;
    EXPECT_FALSE(quarn->CompleteCopyFile());
    EXPECT_EQ(quarn->getPIVRError(), PIVR_MOUNTFAILED);
    EXPECT_EQ(sent(0x07).at(0)[5], 0x20);  // 32 blocks of 32 KiB: the reserve
    EXPECT_TRUE(sent(0x09).empty());
    EXPECT_FALSE(dropBoxLeft());
    EXPECT_TRUE(loggedInOrder({"CreateDropBox succeeded", "Could not read file", "populateDynPart failed",
                               "copyPayload failed", "DetachPartition succeeded", "DeleteDropBox succeeded"}));
}

// --- the newer method end to end ----------------------------------------------------

TEST_F(Staging, NewerMethodWritesTheControlFileAndSendsItsHash) {
    queueNewerList(DIGEST_SHA256);
    ASSERT_TRUE(quarn->CompleteCopyFileGenRomPlus(DIGEST_SHA256)) << int(quarn->getPIVRError());
    const std::string control = dropBoxFile("input_secupd.xml");
    // The folder gets no element.
    EXPECT_EQ(control, document({quarn->m_cfgEntries[1], quarn->m_cfgEntries[2]}, false));
    CSHA sha;
    char text[65] = {};
    // The hash is computed here over the control file as it lies in the drop box, so a control
    // file changed after hashing would be noticed.
    sha.CalculateSHA256(control, false, text);
    EXPECT_EQ(store.receivedHash(), text);
    EXPECT_EQ(dropBoxFile("payload/fw.bin"), pattern(1000));
    EXPECT_EQ(store.attachedDynamic(), 0);
    EXPECT_TRUE(dropBoxLeft());  // the caller deletes it after the stage command
    EXPECT_TRUE(logged("SecureQuarnCopy succeeded and hash check verification passed"));
}

// Under this digest the package brings its own signature file, so the method neither writes a
// control file nor sends a hash message. The files must still reach the payload folder.
TEST_F(Staging, NewerMethodUnderGpgWritesNoControlFileAndSendsNoHash) {
    dir.write("package.xml.sign", "signature");
    queue({{"", "/payload", MODE_DIRMAKE},
           {dir.file("package.xml"), "/payload/package.xml", MODE_FILECOPY},
           {dir.file("package.xml.sign"), "/payload/package.xml.sign", MODE_FILECOPY},
           {dir.file("fw.bin"), "/payload/fw.bin", MODE_FILECOPY}},
          DIGEST_GPG);
    ASSERT_TRUE(quarn->CompleteCopyFileGenRomPlus(DIGEST_GPG));
    EXPECT_FALSE(std::filesystem::exists(dropBox + "/input_secupd.xml"));
    EXPECT_EQ(dropBoxFile("payload/package.xml.sign"), "signature");
    EXPECT_TRUE(sent(0x26).empty());
    EXPECT_TRUE(logged("update.xml Contents: "));
}

// The newer method hands the drop box over once, so a list that needs a second pass must fail
// before any hash is sent. The limit leaves 0x10000 bytes for files, and the payload alone has
// 0x18000.
TEST_F(Staging, NewerMethodRefusesAPackageThatNeedsASecondPass) {
    quarn->m_maxDropBoxSize = 0x10000 + kEps;
    dir.write("fw.bin", pattern(0x18000));
    queueNewerList(DIGEST_SHA256);
    EXPECT_FALSE(quarn->CompleteCopyFileGenRomPlus(DIGEST_SHA256));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_MOUNTFAILED);
    EXPECT_TRUE(sent(0x26).empty());
    EXPECT_FALSE(dropBoxLeft());
    EXPECT_TRUE(loggedInOrder({"The files to copy do not fit the drop box in one pass", "copyPayload failed",
                               "DetachPartition succeeded", "DeleteDropBox succeeded"}));
}

// --- failures and their clean-up ------------------------------------------------------

class Failures;

// One row of the failure table: what to break, the error code it must give, and whether the drop
// box outlives the clean-up.
struct Failure {
    const char* name;
    bool newer;
    std::function<void(Failures&)> arrange;
    PIVRErrorCode code;
    bool dropBoxStays;
    std::vector<std::string> lines;  // logged in this order, from "copyPayload failed" on
};

// GoogleTest prints a parameter with this when a case fails; without it the message would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Failure& f) { return out << f.name; }

// The helpers are public because the table's lambdas are not members and could not reach the
// fixture's protected parts.
class Failures : public Staging, public testing::WithParamInterface<Failure> {
public:
    void fault(usbdisksim::StoreFault f) { store.addFault(f); }
    void diskFault(usbdisksim::DiskFault::Kind kind) {
        usbdisksim::DiskFault f;
        f.name = "SECUPD";
        f.kind = kind;
        f.count = 0;
        storeDisks->addFault(f);
    }
    void removePayload() { std::filesystem::remove(dir.file("fw.bin")); }
    void copyScript(usbdisksim::CopyScript s) { store.setCopyScript(s); }
};

TEST_P(Failures, GiveTheCodeAndCleanUp) {
    const Failure& f = GetParam();
    if (f.newer)
        queueNewerList(DIGEST_SHA256);
    else
        queueOlderList();
    // Runs after the list is queued, since some cases remove the payload and queueing needs it in
    // place.
    f.arrange(*this);
    EXPECT_FALSE(f.newer ? quarn->CompleteCopyFileGenRomPlus(DIGEST_SHA256) : quarn->CompleteCopyFile());
    EXPECT_EQ(quarn->getPIVRError(), f.code);
    EXPECT_EQ(quarn->m_copyState, 0);
    EXPECT_EQ(dropBoxLeft(), f.dropBoxStays);
    EXPECT_TRUE(loggedInOrder(f.lines));
    // A drop box that stays may still be attached, as when the detach itself is refused, so the
    // attachment is checked only where the clean-up could finish.
    if (!f.dropBoxStays) {
        EXPECT_EQ(store.attachedDynamic(), 0);
    }
}

const std::vector<std::string> kDetachedAndDeleted = {"copyPayload failed", "DetachPartition succeeded",
                                                      "DeleteDropBox succeeded"};
// For failures in the copy command or its check: the drop box is detached before the copy starts,
// so the clean-up only has to delete it.
const std::vector<std::string> kDeleted = {"copyPayload failed", "DeleteDropBox succeeded"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    testing::Values(
        Failure{"CreateRefused", false, [](Failures& t) { t.fault(codeFault(0xA2, 0x07, 0x01)); },
                PIVR_DROPBOXFAILED, false, {"copyPayload failed", "Creat Drop Box Failed"}},
        Failure{"CreateRefusedNewer", true,
                [](Failures& t) { t.fault(codeFault(0xA2, 0x07, 0x01)); }, PIVR_DROPBOXFAILED,
                false, {"copyPayload failed", "create drop box failed"}},
        Failure{"DiskNeverAppears", false,
                [](Failures& t) { t.diskFault(usbdisksim::DiskFault::Kind::NoDisk); },
                PIVR_MOUNTFAILED, false, kDetachedAndDeleted},
        Failure{"MountFails", true, [](Failures& t) { t.failMount(); }, PIVR_MOUNTFAILED, false,
                kDetachedAndDeleted},
        Failure{"CopyFails", false, [](Failures& t) { t.removePayload(); }, PIVR_MOUNTFAILED,
                false, kDetachedAndDeleted},
        Failure{"DetachRefused", false,
                [](Failures& t) { t.fault(codeFault(0xA2, 0x06, 0x01)); }, PIVR_DETACHFAILED,
                true, {"copyPayload failed"}},
        Failure{"CopyCommandRefused", false,
                [](Failures& t) { t.fault(codeFault(0xA2, 0x09, 0x01, 5)); }, PIVR_COPYFAILED,
                false, kDeleted},
        Failure{"CheckFails", false,
                [](Failures& t) { t.copyScript(usbdisksim::CopyScript{{1}, {}}); }, PIVR_COPYFAILED,
                false, kDeleted},
        Failure{"FinalDeleteRefused", false,
                [](Failures& t) { t.fault(codeFault(0xA2, 0x08, 0x01)); },
                PIVR_DROPBOXCLEANUPFAILED, true, {"copyPayload failed"}},
        Failure{"ACopyDiffers", false,
                [](Failures& t) {
                    t.copyScript(usbdisksim::CopyScript{{}, {kCur + "/fw.bin"}});
                },
                PIVR_VERIFYFAILED, false, {"copyPayload failed"}}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// --- the older copy command -------------------------------------------------------------

TEST_F(Staging, CopyCommandSendsTheHashInFourPartsAndTheFourthDecides) {
    // Entered by hand, together with the store's slot, so that the copy command finds a drop box
    // without one being created.
    quarnPartInfo[0].partBitMap = secureQuarn::swapBytes(0x0001);
    store.setDynamicSlot(0, "SECUPD", 64);
    // The first three answers are not looked at.
    for (unsigned call = 1; call <= 4; ++call) store.addFault(codeFault(0xA2, 0x09, 0x01, call));
    store.addFault(codeFault(0xA2, 0x09, 0x00, 5));
    EXPECT_TRUE(quarn->SecureQuarnCopy(quarn->m_sessionHandle, "abcdefghij0123456789ABCDEFGHIJxy", 0));
    const std::vector<Bytes> copy = sent(0x09);
    ASSERT_EQ(copy.size(), 5u);
    auto part = [](const std::string& characters) {
        Bytes b{0x30, 0xA2, 0x09, 0x34, 0x12, 0x01};
        for (char c : characters) b.push_back(static_cast<uint8_t>(c));
        // A full part has 6 leading bytes and 10 characters, so padding to 17 adds one zero. The
        // last part, with two characters, gets nine.
        b.resize(17, 0x00);
        return b;
    };
    EXPECT_EQ(copy[1], part("abcdefghij"));
    EXPECT_EQ(copy[2], part("0123456789"));
    EXPECT_EQ(copy[3], part("ABCDEFGHIJ"));
    EXPECT_EQ(copy[4], part("xy"));
    EXPECT_TRUE(logged("Secure Quarn CopyPart 1 Hash: a b c d e f g h i j "));
    EXPECT_TRUE(logged("Secure Quarn CopyPart 4 Hash: x y "));
    // A failed fourth part, and one pending that ends in failure, fail.
    store.addFault(codeFault(0xA2, 0x09, 0x01, 10));
    EXPECT_FALSE(quarn->SecureQuarnCopy(quarn->m_sessionHandle, "abcdefghij0123456789ABCDEFGHIJxy", 0));
    usbdisksim::StoreFault pending = pendingFault(0x09, {0x02, 0x01});
    pending.call = 15;
    store.addFault(pending);
    EXPECT_FALSE(quarn->SecureQuarnCopy(quarn->m_sessionHandle, "abcdefghij0123456789ABCDEFGHIJxy", 0));
}

// One header and seven parts of 18 bytes each. Byte 6 tells them apart, 0 in the header and 1 in a
// part. The 60 characters are used up before the seventh part, which is still sent, filled with
// zeros.
TEST_F(Staging, HashTransferOfTheNewerMethodHeaderThenParts) {
    const std::string hash(60, 'c');
    EXPECT_TRUE(quarn->SecureQuarnCopyGenRomPlus(quarn->m_sessionHandle, hash, DIGEST_GPG));
    std::vector<Bytes> parts = sent(0x26);
    ASSERT_EQ(parts.size(), 8u);
    EXPECT_EQ(parts.front(), (Bytes{0x30, 0xA2, 0x26, 0x34, 0x12, 0x10, 0x00, 0x01}));
    parts.erase(parts.begin());
    for (const Bytes& b : parts) {
        EXPECT_EQ(b.size(), 18u);
        EXPECT_EQ(b[5], 0x10);
        EXPECT_EQ(b[6], 0x01);
    }
    EXPECT_EQ(parts.back(), (Bytes{0x30, 0xA2, 0x26, 0x34, 0x12, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// --- the read-back of the copies ----------------------------------------------------------

class Verify : public Staging {
protected:
    // The base comes first because it sets the qrn022 path. The copy is then written straight into
    // that directory, so the read-back can be tested with no copy command before it.
    void SetUp() override {
        Staging::SetUp();
        std::filesystem::create_directories(qrn022 + "/12345/current");
        std::ofstream(qrn022 + "/12345/current/package.xml") << "<package/>\n";
    }
};

// The two folder entries are passed over, so a single success is logged. The first entry's
// destination names the partition to attach, which is why the path checked lies under the QRN022
// mount.
TEST_F(Verify, OnlyFileCopiesAreCheckedInTheFirstEntrysPartition) {
    queue({{"", "qrn022/12345", MODE_DIRMAKE},
           {"", kCur, MODE_DIRMAKE},
           {dir.file("package.xml"), kCur + "/package.xml", MODE_FILECOPY}});
    EXPECT_TRUE(quarn->VerifyCopyFiles());
    EXPECT_EQ(store.attachedStatic(), 0);
    EXPECT_EQ(logFrom("Verifying: ").at(1), "/tmp/QRN022/12345/current/package.xml");
    const std::vector<std::string> texts = logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Verify Successful"), 1);
}

// Three ways to differ. With no copy there, the check must fail even when the queued hash is "-1",
// so two unreadable files never count as equal. In the third case the copy matches byte for byte
// and only the hash is in capitals, which shows that the comparison minds letter case.
TEST_F(Verify, Mismatches) {
    struct Case {
        const char* name;
        std::string hash;       // the queued hash ("" keeps AddFile's)
        const char* destination;
    };
    const Case cases[] = {
        {"missing copy", "", "/missing"},
        {"unreadable on both sides", "-1", "/missing"},
        {"letter case", "", "/package.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts each case at the same starting state, whatever the failed check before it left
        // behind.
        quarn->m_copyState = 0;
        queue({{dir.file("package.xml"), kCur + c.destination, MODE_FILECOPY}});
        cfgEntry& e = quarn->m_cfgEntries.front();
        if (!c.hash.empty()) e.hash = c.hash;
        if (std::string(c.name) == "letter case")
            for (char& ch : e.hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_FALSE(quarn->VerifyCopyFiles());
        EXPECT_EQ(quarn->getPIVRError(), PIVR_VERIFYFAILED);
        // The partition must be detached after a failed check as well, or the next case would
        // begin with it still attached.
        EXPECT_EQ(store.attachedStatic(), 0);
        EXPECT_TRUE(logged("The file copied to the quarn did not match the original file."));
    }
}

}  // namespace
