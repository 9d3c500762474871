// The drop box and QRN022 of the simulated store as the directories the
// program writes and reads as their mounts, with a session open: the
// fixture of the staging drivers and of the questions put through the drop
// box.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "MD5Wrapper.h"
#include "QuarnDiskFixture.h"

namespace quarntest {

const std::string kCur = "qrn022/12345/current";
const uint64_t kEps = 0x100000;

inline std::string md5(const std::string& text) {
    md5wrapper m;
    return m.getHashFromString(text);
}

/// A payload of n bytes of a fixed pattern.
inline std::string pattern(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

class DropBoxFixture : public QuarnDiskFixture {
public:
    /// Every mount of the drop box fails (the mount command answers 32).
    void failMount() {
        shell.script("mount -n -t vfat -oshortname=mixed,rw /dev/secqrnupd-SECUPD /tmp/SECUPD", {32});
    }

protected:
    usbdisksim::DirectoryPartitions partitions;
    std::string dropBox, qrn022;  // the two mounts as the host sees them

    void SetUp() override {
        QuarnDiskFixture::SetUp();
        quarn = storeWithSession();
        knowSlot(22, 2);
        dropBox = files.resolve("/tmp/SECUPD");
        qrn022 = files.resolve("/tmp/QRN022");
        std::filesystem::create_directories(dropBox);
        std::filesystem::create_directories(qrn022);
        partitions.setDirectory("SECUPD", dropBox);
        partitions.setDirectory("QRN022", qrn022);
        store.setPartitionFiles(&partitions);
        dir.write("package.xml", "<package/>\n");
        dir.write("fw.bin", pattern(1000));
        startLog();
    }
    void TearDown() override {
        store.setPartitionFiles(nullptr);
        QuarnDiskFixture::TearDown();
    }
    /// Opens the copy list and queues the operations (source, destination, mode).
    void queue(const std::vector<std::tuple<std::string, std::string, exmlMode>>& operations,
               digestType digest = DIGEST_MD5) {
        ASSERT_TRUE(quarn->StartCopyFile());
        for (const auto& op : operations)
            ASSERT_TRUE(quarn->AddFile(std::get<0>(op), std::get<1>(op), std::get<2>(op), digest))
                << std::get<1>(op) << ": " << int(quarn->getPIVRError());
    }
    /// The older method's list of a fresh component folder.
    void queueOlderList() {
        queue({{"", "qrn022/12345", MODE_DIRMAKE},
               {"", kCur, MODE_DIRMAKE},
               {dir.file("package.xml"), kCur + "/package.xml", MODE_FILECOPY},
               {dir.file("fw.bin"), kCur + "/fw.bin", MODE_FILECOPY}});
    }
    /// The newer method's list.
    void queueNewerList(digestType digest) {
        queue({{"", "/payload", MODE_DIRMAKE},
               {dir.file("package.xml"), "/payload/package.xml", MODE_FILECOPY},
               {dir.file("fw.bin"), "/payload/fw.bin", MODE_FILECOPY}},
              digest);
    }
    std::vector<std::string> qrn022Files() {
        std::vector<usbdisksim::PartitionFile> found;
        std::string error;
        EXPECT_TRUE(partitions.list("QRN022", found, error)) << error;
        std::vector<std::string> out;
        for (const auto& f : found) out.push_back(f.path + " " + std::to_string(f.size) + " " + f.md5);
        return out;
    }
    std::string dropBoxFile(const std::string& rel) const {
        std::ifstream in(dropBox + "/" + rel, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    /// The requests of one flash-store sub-command on the wire.
    std::vector<Bytes> sent(uint8_t sub) const {
        std::vector<Bytes> found;
        for (const Bytes& b : wire())
            if (b.size() > 2 && b[1] == 0xA2 && b[2] == sub) found.push_back(b);
        return found;
    }
    /// Whether the store still holds a drop box, attached or not.
    bool dropBoxLeft() const { return store.dynamicSlots() != 0; }
    /// The texts of the log from the first one equal to from.
    std::vector<std::string> logFrom(const std::string& from) const {
        std::vector<std::string> texts = logTexts();
        return std::vector<std::string>(std::find(texts.begin(), texts.end(), from), texts.end());
    }
    /// The control file the older method writes for these elements.
    std::string document(const std::vector<cfgEntry>& entries, bool useSource) {
        std::ostringstream out;
        quarn->AddCfgHdr(out);
        for (const cfgEntry& e : entries) quarn->AddCfgEntry(out, e, "", useSource);
        quarn->AddCfgFtr(out);
        return out.str();
    }
};

}  // namespace quarntest
