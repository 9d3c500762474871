// A small program that stages the package in the simulated server: the
// rollback object built as the update run builds it, then one of three
// stagings. "older" is the update run's own older method: QRN022 read for
// the rotation, the payload's passes, the read-back, the descriptions' pass.
// "older-listed" queues the copy list of a fresh package directly:
// "qrn022/<id>", ".../current", package.xml and each payload file below it
// (the description first, so a whole file comes before a payload's first
// chunk), then the older staging driver. "newer" lists "/payload" and the
// same files below it, and deletes the drop box after its driver as the
// update run does after the stage command. It reports the outcome and the
// object's last error, and on standard error the wall and processor time
// the staging took and the program's peak memory.
//
//     staging_probe older|older-listed|newer PAYLOAD...     (relative to the program's folder)
#include <sys/resource.h>

#include <chrono>
#include <list>
#include <cstdio>
#include <string>
#include <vector>

#include "PlatformLayer.h"
#include "UpdRollbackWrapper.h"

namespace {

// The update run's older method, from its file list on.
int stageAsTheRun(UpdRollbackWrapper& quarn, const std::vector<std::string>& payloads) {
    const std::string dir = CPlatformLayer::getCurrentProcessDirectory();
    std::list<std::string> paths;
    for (const std::string& payload : payloads) paths.push_back(dir + payload);
    quarn.m_rollbackMethod = 1;
    std::string errorText;
    const int result = quarn.rollbackUsingGenTalMethod(paths, nullptr, nullptr, true, errorText, false, false, "");
    std::printf("staged: ok=%d error=%u\n", result == 0 ? 1 : 0, quarn.getPIVRError());
    return 0;
}

int stage(UpdRollbackWrapper& quarn, bool newer, const std::vector<std::string>& payloads) {
    std::vector<std::string> folders = {"/payload"};
    const digestType digest = newer ? DIGEST_SHA256 : DIGEST_MD5;
    if (!newer) {
        std::string id;
        if (!quarn.get_comp_id(id)) {
            std::printf("no component id\n");
            return 1;
        }
        folders = {"qrn022/" + id, "qrn022/" + id + "/current"};
    }
    const std::string dir = CPlatformLayer::getCurrentProcessDirectory();
    const std::string into = folders.back() + "/";
    bool queued = quarn.StartCopyFile();
    for (const std::string& folder : folders) queued = queued && quarn.AddFile("", folder, MODE_DIRMAKE, digest);
    queued = queued && quarn.AddFile(dir + "package.xml", into + "package.xml", MODE_FILECOPY, digest);
    for (const std::string& payload : payloads) {
        const std::string name = payload.substr(payload.rfind('/') + 1);
        queued = queued && quarn.AddFile(dir + payload, into + name, MODE_FILECOPY, digest);
    }
    if (!queued) {
        std::printf("not queued: error=%u\n", quarn.getPIVRError());
        return 1;
    }
    const bool staged = newer ? quarn.CompleteCopyFileGenRomPlus(digest) : quarn.CompleteCopyFile();
    std::printf("staged: ok=%d error=%u\n", staged ? 1 : 0, quarn.getPIVRError());
    if (newer && staged) quarn.DeleteDropBox(0);
    quarn.EndCopyFile();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string method = argc < 3 ? "" : argv[1];
    if (method != "older" && method != "older-listed" && method != "newer") {
        std::fprintf(stderr, "usage: staging_probe older|older-listed|newer PAYLOAD...\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    int status = 1;
    try {
        UpdRollbackWrapper* quarn = new UpdRollbackWrapper();
        const std::vector<std::string> payloads(argv + 2, argv + argc);
        status = method == "older" ? stageAsTheRun(*quarn, payloads) : stage(*quarn, method == "newer", payloads);
        delete quarn;
    } catch (unsigned char code) {
        std::printf("thrown: %u\n", code);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::fprintf(stderr, "staging: seconds=%.2f cpu=%.2f peak_kib=%ld\n", took.count(), cpu, usage.ru_maxrss);
    return status;
}
