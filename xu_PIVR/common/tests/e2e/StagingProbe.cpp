// A small program that stages the package the older way in the simulated
// server: the rollback object built as the update run builds it, the copy
// list of a fresh component folder queued directly ("qrn022/<id>",
// ".../current", package.xml, each payload file), then the older staging
// driver. It reports the driver's outcome and the object's last error.
//
//     staging_probe older PAYLOAD...     (relative to the program's folder)
#include <cstdio>
#include <string>
#include <vector>

#include "PlatformLayer.h"
#include "UpdRollbackWrapper.h"

namespace {

int stageOlder(UpdRollbackWrapper& quarn, const std::vector<std::string>& payloads) {
    std::string id;
    if (!quarn.get_comp_id(id)) {
        std::printf("no component id\n");
        return 1;
    }
    const std::string dir = CPlatformLayer::getCurrentProcessDirectory();
    const std::string cur = "qrn022/" + id + "/current";
    bool queued = quarn.StartCopyFile() && quarn.AddFile("", "qrn022/" + id, MODE_DIRMAKE, DIGEST_MD5) &&
                  quarn.AddFile("", cur, MODE_DIRMAKE, DIGEST_MD5) &&
                  quarn.AddFile(dir + "package.xml", cur + "/package.xml", MODE_FILECOPY, DIGEST_MD5);
    for (const std::string& payload : payloads) {
        const std::string name = payload.substr(payload.rfind('/') + 1);
        queued = queued && quarn.AddFile(dir + payload, cur + "/" + name, MODE_FILECOPY, DIGEST_MD5);
    }
    if (!queued) {
        std::printf("not queued: error=%u\n", quarn.getPIVRError());
        return 1;
    }
    const bool staged = quarn.CompleteCopyFile();
    std::printf("staged: ok=%d error=%u\n", staged ? 1 : 0, quarn.getPIVRError());
    quarn.EndCopyFile();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "older") {
        std::fprintf(stderr, "usage: staging_probe older PAYLOAD...\n");
        return 2;
    }
    try {
        UpdRollbackWrapper* quarn = new UpdRollbackWrapper();
        const int status = stageOlder(*quarn, std::vector<std::string>(argv + 2, argv + argc));
        delete quarn;
        return status;
    } catch (unsigned char code) {
        std::printf("thrown: %u\n", code);
    }
    return 1;
}
