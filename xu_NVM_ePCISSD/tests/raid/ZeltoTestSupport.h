// The RAID back end against the stand-in storelib, loaded for real from a
// scratch package directory: the fixture, a package description, and the
// call log read back as short command names.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceInfo.h"
#include "FakeStoreLibLog.h"
#include "NVMEZELTOAdapter.h"
#include "StoreLibTestSupport.h"
#include "ZeltoPackage.h"

namespace zeltotest {

namespace fs = std::filesystem;
using fakestorelib::Call;

/// A short name per block: "pd-info c0 d261", "pr-stop c1", "ld-info c0 ld2", "init".
inline std::string callName(const Call& c) {
    const std::string ctrl = " c" + std::to_string(c.ctrlId() & 0x00FFFFFFu);
    const std::string dev = ctrl + " d" + std::to_string(c.deviceId());
    const std::string ld = ctrl + " ld" + std::to_string(c.byte(10));
    switch (c.type() << 8 | c.cmd()) {
    case 0x0000: return "init";
    case 0x0009: return "exit";
    case 0x0003: return "ctrl-list";
    case 0x0101: return "ctrl-props" + ctrl;
    case 0x0104: return "pd-list" + ctrl;
    case 0x010D: return "ld-list" + ctrl;
    case 0x010E: return "pr-status" + ctrl;
    case 0x010F: return "pr-get" + ctrl;
    case 0x0110: return "pr-set" + ctrl;
    case 0x0111: return "pr-start" + ctrl;
    case 0x0112: return "pr-stop" + ctrl;
    case 0x0200: return "pd-info" + dev;
    case 0x0207: return "pd-progress" + dev;
    case 0x0210: return "ld-of-pd" + dev;
    case 0x0300: return "ld-info" + ld;
    case 0x0308: return "ld-progress" + ld;
    case 0x0604: return "identify" + ctrl;
    case 0x0600: return (c.input.size() > 13 && c.input[13] == 0x0F ? "activate" : "download") + dev;
    default: return "other";
    }
}

class ZeltoTest : public storelibtest::PackageTest {
protected:
    void SetUp() override {
        storelibtest::PackageTest::SetUp();
        installLibrary("libstorelib.so");
        writeFile("package.xml", kPackage);
    }

    /// Every block the libraries received, as short names.
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const Call& c : calls()) names.push_back(callName(c));
        return names;
    }

    /// The names of the blocks from the first one called `from` on.
    std::vector<std::string> callNamesFrom(const std::string& from) const {
        std::vector<std::string> names = callNames();
        size_t at = 0;
        while (at < names.size() && names[at] != from) ++at;
        return std::vector<std::string>(names.begin() + static_cast<long>(at), names.end());
    }

    /// Blocks the stand-in refused as malformed (must stay empty).
    std::vector<std::string> malformed() const {
        std::vector<std::string> bad;
        for (const Call& c : calls())
            if (!c.bad.empty()) bad.push_back(callName(c) + ": " + c.bad);
        return bad;
    }

    int count(const std::string& name) const {
        int n = 0;
        for (const std::string& c : callNames()) n += c == name ? 1 : 0;
        return n;
    }

    fakestorelib::LibraryState state() const {
        return fakestorelib::readState((m_dir / fakestorelib::stateFileName("storelib")).string());
    }

    /// The image a drive received.
    std::string image(uint32_t ctrl, uint16_t dev) const {
        std::ifstream in((m_dir / fakestorelib::imageFileName("storelib", ctrl, dev)).string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    /// A payload file of `size` bytes of a pattern; its full path.
    std::string writePayload(size_t size, const std::string& name = "fw.bin") {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
        std::ofstream((m_dir / name).string(), std::ios::binary) << bytes;
        return (m_dir / name).string();
    }

    /// A payload file of `size` zero bytes without writing them.
    std::string writeSparsePayload(long long size, const std::string& name = "big.bin") {
        const std::string path = (m_dir / name).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            EXPECT_EQ(ftruncate(fileno(f), static_cast<off_t>(size)), 0);
            std::fclose(f);
        }
        return path;
    }

    std::string payloadText(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

/// Owns the records a back end appended.
struct Records {
    std::vector<CDeviceInfo*> list;
    ~Records() {
        for (CDeviceInfo* d : list) delete d;
    }
    size_t size() const { return list.size(); }
    CDeviceInfo& operator[](size_t i) const { return *list[i]; }
};

}  // namespace zeltotest
