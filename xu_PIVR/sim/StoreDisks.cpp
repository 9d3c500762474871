/*
 * Turns the flash store's attach, detach, create and delete callbacks into USB disks plugged in
 * and pulled, backed by FAT images on the host, and reaches the files inside those images. The
 * callbacks take m_lock, update the maps of images and shown disks, and log events. The file
 * operations look up an image by name under the lock, then work on it without the lock. m_lock is
 * not recursive: imageFor, makeDynamicImage, faultFor and plug expect it held, while imageOf and
 * events take it themselves.
 */
#include "StoreDisks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "FatImage.h"

namespace usbdisksim {

namespace {

bool hostFileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// mkdir makes just the last folder of the path, and leaves a directory that is already there as it
// is, with its images.
StoreDisks::StoreDisks(FlashStoreSim& store, UsbDisks& disks, std::string imageDir)
    : m_store(store), m_disks(disks), m_imageDir(std::move(imageDir)) {
    ::mkdir(m_imageDir.c_str(), 0755);
    FlashStoreListener listener;
    listener.attached = [this](const std::string& name, SlotKind kind, unsigned slot) {
        attached(name, kind, slot);
    };
    listener.detached = [this](const std::string& name, SlotKind kind, unsigned slot) {
        detached(name, kind, slot);
    };
    listener.created = [this](const std::string& name, unsigned slot, uint64_t bytes) { created(name, slot, bytes); };
    listener.deleted = [this](const std::string& name, unsigned slot) { deleted(name, slot); };
    m_store.setListener(listener);
}

// The callbacks hold this, so the store must not keep them beyond this object's life.
StoreDisks::~StoreDisks() { m_store.setListener(FlashStoreListener()); }

// A disk already shown keeps its image, since its Shown entry holds its own copy; the new one
// shows from the next attach. m_lastImage is set too, so the file operations reach the new image
// at once.
void StoreDisks::setImage(const std::string& name, const std::string& image, const DiskSetup& node) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_staticImages[name] = image;
    m_lastImage[name] = image;
    m_nodes[name] = node;
}

void StoreDisks::addFault(const DiskFault& fault) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.push_back(fault);
}

void StoreDisks::setBeforePull(std::function<void(const std::string& image)> hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_beforePull = std::move(hook);
}

void StoreDisks::searchPass() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_passes;
    for (auto& entry : m_shown) {
        Shown& shown = entry.second;
        if (!shown.late || !shown.node.empty()) continue;
        // With passes = 2, the first pass takes passesLeft to 1, the second to 0, and the third
        // plugs the disk in. If plugging fails, node stays empty and each later pass tries again.
        if (shown.passesLeft > 0) {
            --shown.passesLeft;
            continue;
        }
        plug(shown, "pass " + std::to_string(m_passes) + " " + shown.name);
    }
}

std::string StoreDisks::imageOf(const std::string& name) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_lastImage.find(name);
    return found == m_lastImage.end() ? std::string() : found->second;
}

std::string StoreDisks::imageOrError(const std::string& name, std::string& error) const {
    const std::string image = imageOf(name);
    if (image.empty()) error = "partition " + name + " has no image";
    return image;
}

bool StoreDisks::readFile(const std::string& name, const std::string& path, std::string& content,
                          std::string& error) const {
    // Unlike the operations that go through imageNamed, this makes no image: a partition without
    // one is an error.
    const std::string image = imageOrError(name, error);
    return !image.empty() && readImageFile(image, path, content, error);
}

bool StoreDisks::writeFile(const std::string& name, const std::string& path, const std::string& content,
                           std::string& error) {
    const std::string image = imageOrError(name, error);
    return !image.empty() && putImageFile(image, path, content, error);
}

bool StoreDisks::listFiles(const std::string& name, const std::string& dir, std::vector<std::string>& entries,
                           std::string& error) const {
    const std::string image = imageOrError(name, error);
    return !image.empty() && listImage(image, dir, entries, error);
}

bool StoreDisks::imageNamed(const std::string& name, std::string& image, std::string& error) {
    // imageOf takes m_lock itself, so it has to return before the guard below is taken.
    image = imageOf(name);
    if (image.empty()) {
        // A static partition the host has not attached yet: made as at its
        // first attach.
        std::lock_guard<std::mutex> guard(m_lock);
        // A name in m_creates was tried as a dynamic partition, so having no image means its
        // making failed, and no static image takes its place. imageFor looks in m_staticImages
        // first, so an image another thread made between the two locks is found, not made again.
        if (m_creates.count(name) == 0) image = imageFor(name, SlotKind::Static, 0);
    }
    if (image.empty()) error = "partition " + name + " has no image";
    return !image.empty();
}

bool StoreDisks::fileOut(const std::string& name, const std::string& path, std::string& hostFile,
                         std::string& error) {
    std::string image;
    if (!imageNamed(name, image, error) || !makeStagingFile(image, hostFile, error)) return false;
    // The staging file exists from makeStagingFile on, so a failed copy has to remove it here;
    // after success that falls to the caller.
    if (getImageFile(image, "/" + path, hostFile, error)) return true;
    ::unlink(hostFile.c_str());
    return false;
}

std::optional<std::string> StoreDisks::read(const std::string& partition, const std::string& path) {
    std::string content, error;
    // exists makes no image, so reading a static partition that has none yet gives none and leaves
    // nothing behind. The "/" turns the store's path into the form used inside an image.
    if (!exists(partition, path) || !readFile(partition, "/" + path, content, error)) return std::nullopt;
    return content;
}

bool StoreDisks::write(const std::string& partition, const std::string& path, const std::string& content,
                       std::string& error) {
    return writeFile(partition, "/" + path, content, error);
}

std::optional<std::string> StoreDisks::digest(const std::string& partition, const std::string& path,
                                              const std::string& algorithm) {
    std::string hostFile, error;
    if (imagePathKind(imageOf(partition), "/" + path) != ImagePathKind::File ||
        !fileOut(partition, path, hostFile, error))
        return std::nullopt;
    const std::optional<std::string> digest = hostFileDigest(hostFile, algorithm);
    ::unlink(hostFile.c_str());
    return digest;
}

bool StoreDisks::copy(const std::string& fromPartition, const std::string& fromPath, const std::string& toPartition,
                      const std::string& toPath, bool append, std::string& error) {
    std::string to;
    if (!imageNamed(toPartition, to, error)) return false;
    // Tested before fileOut, so a refusal leaves no staging file to remove.
    if (imagePathKind(to, "/" + toPath) == ImagePathKind::Folder) {
        error = toPartition + "/" + toPath + " is a folder";
        return false;
    }
    std::string piece;
    // The whole source is copied out to a host file before the destination is touched, so both may
    // lie in the same image.
    if (!fileOut(fromPartition, fromPath, piece, error)) return false;
    // An append goes on the end of the file where it lies.
    const bool ok = append ? appendImageHostFile(to, piece, "/" + toPath, error)
                           : putImageHostFile(to, piece, "/" + toPath, error);
    ::unlink(piece.c_str());
    return ok;
}

bool StoreDisks::makeDirs(const std::string& partition, const std::string& path, std::string& error) {
    std::string image;
    return imageNamed(partition, image, error) && makeImageDirs(image, "/" + path, error);
}

bool StoreDisks::exists(const std::string& partition, const std::string& path) {
    const std::string image = imageOf(partition);
    return !image.empty() && imagePathKind(image, "/" + path) != ImagePathKind::None;
}

bool StoreDisks::remove(const std::string& partition, const std::string& path, std::string& error) {
    std::string image;
    return imageNamed(partition, image, error) && removeImagePath(image, "/" + path, error);
}

bool StoreDisks::move(const std::string& partition, const std::string& from, const std::string& to,
                      std::string& error) {
    std::string image;
    return imageNamed(partition, image, error) && moveImagePath(image, "/" + from, "/" + to, error);
}

bool StoreDisks::list(const std::string& partition, std::vector<PartitionFile>& files, std::string& error) {
    std::string image;
    std::vector<std::string> paths;
    files.clear();
    if (!imageNamed(partition, image, error) || !listImageFiles(image, paths, error)) return false;
    for (const std::string& path : paths) {
        PartitionFile file;
        // Drops the leading "/", which fileOut puts back, so the path has the form that callers
        // pass in.
        file.path = path.substr(1);
        std::string hostFile;
        // One file that cannot be copied out ends the listing with false; files then holds the
        // ones before it.
        if (!fileOut(partition, file.path, hostFile, error)) return false;
        struct stat st;
        file.size = ::stat(hostFile.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        file.md5 = hostFileDigest(hostFile, "MD5").value_or("");
        ::unlink(hostFile.c_str());
        files.push_back(file);
    }
    std::sort(files.begin(), files.end(),
              [](const PartitionFile& a, const PartitionFile& b) { return a.path < b.path; });
    return true;
}

std::vector<std::string> StoreDisks::events() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
}

std::string StoreDisks::endState() const {
    std::string out;
    for (const std::string& e : events()) out += "store-disk " + e + "\n";
    return out;
}

// Without a "/", rfind gives npos and npos + 1 wraps to 0, so the whole path comes back.
std::string StoreDisks::baseName(const std::string& path) const { return path.substr(path.rfind('/') + 1); }

std::string StoreDisks::describe(const std::string& name, SlotKind kind, unsigned slot) const {
    return std::string(kind == SlotKind::Static ? "static" : "dynamic") + " slot=" + std::to_string(slot) +
           " name=" + name;
}

const DiskFault* StoreDisks::faultFor(const std::string& name, unsigned attach) const {
    for (const DiskFault& f : m_faults)
        if (f.name == name && attach >= f.attach && (f.count == 0 || attach < f.attach + f.count)) return &f;
    return nullptr;
}

std::string StoreDisks::imageFor(const std::string& name, SlotKind kind, unsigned slot) {
    std::string error;
    if (kind == SlotKind::Dynamic) {
        // Dynamic images are found by slot, not by name, so a name created again in another slot
        // shows the image of that creation.
        auto found = m_dynamicImages.find(slot);
        if (found != m_dynamicImages.end()) return found->second;
        // A partition the store held from the start: made as if created now.
        makeDynamicImage(name, slot, 1 << 20);
        found = m_dynamicImages.find(slot);
        return found == m_dynamicImages.end() ? std::string() : found->second;
    }
    auto found = m_staticImages.find(name);
    if (found != m_staticImages.end()) return found->second;
    const std::string image = m_imageDir + "/" + name + ".img";
    // An image file already in the directory is used with what it holds instead of being formatted
    // again.
    if (!hostFileExists(image) && !makeFatImage(image, name, FatFormat(), error)) {
        m_events.push_back("error " + error);
        return std::string();
    }
    m_staticImages[name] = image;
    m_lastImage[name] = image;
    return image;
}

void StoreDisks::plug(Shown& shown, const std::string& what) {
    // Label and image come from the shown disk; the other settings are those setImage gave for the
    // name, or the defaults. node stays empty when addDisk fails, which marks the disk as not
    // plugged in.
    DiskSetup setup = m_nodes.count(shown.name) != 0 ? m_nodes[shown.name] : DiskSetup();
    setup.label = shown.label;
    setup.image = shown.image;
    std::string error;
    shown.node = m_disks.addDisk(setup, &error);
    m_events.push_back(what + (shown.node.empty() ? ": cannot plug: " + error
                                                  : " -> " + baseName(shown.node) + " image=" + baseName(shown.image)));
}

void StoreDisks::attached(const std::string& name, SlotKind kind, unsigned slot) {
    std::lock_guard<std::mutex> guard(m_lock);
    const std::string what = "attach " + describe(name, kind, slot);
    Shown shown;
    shown.name = name;
    shown.label = name;
    shown.image = imageFor(name, kind, slot);
    std::string error;
    // Leaves before the attach is counted, so a fault's attach numbers count just the attaches
    // that had an image.
    if (shown.image.empty()) return;
    if (!keepImageLabel(shown.image, name, error)) m_events.push_back("error " + error);
    // Counted from 1 for each name, over static and dynamic slots together.
    const DiskFault* fault = faultFor(name, ++m_attaches[name]);
    // The entry is still stored below, with node empty and late false: searchPass leaves it alone,
    // and detached can log that there was no disk to pull.
    if (fault != nullptr && fault->kind == DiskFault::Kind::NoDisk) {
        m_events.push_back(what + ": no disk");
    } else if (fault != nullptr && fault->kind == DiskFault::Kind::Late) {
        shown.late = true;
        shown.passesLeft = fault->passes;
        m_events.push_back(what + ": late by " + std::to_string(fault->passes) + " passes");
    } else {
        if (fault != nullptr) {
            // Another disk's label on an empty image of its own.
            shown.label = fault->label;
            // The partition's own image stays untouched and imageOf still names it; the wrong one
            // is made anew for each attach the fault hits.
            shown.image = m_imageDir + "/" + name + ".wrong.img";
            if (!makeFatImage(shown.image, fault->label, FatFormat(), error)) {
                m_events.push_back("error " + error);
                return;
            }
        }
        plug(shown, what + (fault != nullptr ? " label=" + fault->label : ""));
    }
    m_shown[Key(kind, slot)] = shown;
}

void StoreDisks::detached(const std::string& name, SlotKind kind, unsigned slot) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_shown.find(Key(kind, slot));
    if (found == m_shown.end()) return;
    const Shown& shown = found->second;
    std::string what = "detach " + describe(name, kind, slot);
    if (shown.node.empty()) {
        what += ": no disk to pull";
    } else {
        // The hook runs with m_lock held, so it must not call members that take the lock, such as
        // imageOf or events.
        if (m_beforePull) m_beforePull(shown.image);
        m_disks.removeDisk(shown.node);
        what += " -> pulled " + baseName(shown.node);
    }
    m_events.push_back(what);
    // shown refers into this entry, so the erase has to come last.
    m_shown.erase(found);
}

void StoreDisks::created(const std::string& name, unsigned slot, uint64_t sizeBytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    makeDynamicImage(name, slot, sizeBytes);
}

void StoreDisks::makeDynamicImage(const std::string& name, unsigned slot, uint64_t sizeBytes) {
    const unsigned n = ++m_creates[name];
    // The first creation of A gives A.img, the second A.2.img, so the images of earlier creations
    // are kept. Failed attempts count too.
    const std::string image = m_imageDir + "/" + name + (n == 1 ? "" : "." + std::to_string(n)) + ".img";
    FatFormat format;
    // A partition of one 32768-byte block gets an image of 65536 bytes, while the event logs the
    // 32768 asked for.
    format.bytes = std::max<uint64_t>(sizeBytes, kSmallestImage);
    std::string error;
    if (!makeFatImage(image, name, format, error)) {
        m_events.push_back("error " + error);
        return;
    }
    m_dynamicImages[slot] = image;
    m_lastImage[name] = image;
    m_events.push_back("create dynamic slot=" + std::to_string(slot) + " name=" + name +
                       " bytes=" + std::to_string(sizeBytes) + " image=" + baseName(image));
}

void StoreDisks::deleted(const std::string& name, unsigned slot) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_dynamicImages.find(slot);
    const std::string image = found == m_dynamicImages.end() ? std::string() : found->second;
    // Just the slot forgets the image; m_lastImage can still name it, so the file operations reach
    // it after the delete. The next creation in this slot gets a new one.
    if (found != m_dynamicImages.end()) m_dynamicImages.erase(found);
    m_events.push_back("delete dynamic slot=" + std::to_string(slot) + " name=" + name +
                       (image.empty() ? "" : " image=" + baseName(image) + " kept"));
}

}  // namespace usbdisksim
