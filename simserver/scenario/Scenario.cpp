/*
 * Reads a scenario text into a Scenario and turns the devices it describes into umockdev records
 * or a directory tree. loadScenario reads the file and passes its text to parseScenario, which
 * feeds one Parser line by line; tokenize cuts a line into words, and the Parser checks them and
 * fills the Scenario. The Parser remembers between lines which controller block is open and which
 * names are taken, so the order of lines matters. Afterwards sysfsText renders controllers, the
 * bmc node and raw records as text, and writeSysfsTree writes such text as files and links below a
 * root.
 */
#include "Scenario.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "ErrnoNames.h"

namespace simscenario {
namespace {

// One word of a line with its quotes removed and escapes resolved. eq is an index into text:
// name="a=b" becomes the text name=a=b with eq 4, so the key is name and the value a=b. A word
// without an unquoted '=' has its whole text as key and an empty value, so where "k" and "k=" must
// differ the caller has to look at eq or text.
struct Token {
    std::string text;
    size_t eq = std::string::npos;  // first '=' outside quotes
    std::string key() const { return eq == std::string::npos ? text : text.substr(0, eq); }
    std::string value() const { return eq == std::string::npos ? std::string() : text.substr(eq + 1); }
};

// Returns -1 for a character that is no hexadecimal digit, which tokenize uses to refuse a bad \x
// escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits a line into words; double quotes group blanks, with \\ \" \n \t \r
// \0 and \xHH escapes inside them; '#' outside quotes starts a comment.
bool tokenize(const std::string& line, std::vector<Token>& out, std::string& error) {
    // Words are appended to out, which is not cleared first. On an error the words read so far
    // stay in it, and the caller drops them.
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // The test for '#' is made where a word begins, so a#b stays one word while "a #b" ends
        // after a.
        if (i >= line.size() || line[i] == '#') break;
        Token tok;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
            char c = line[i++];
            // Only the first unquoted '=' is marked; later ones are ordinary characters of the
            // value. The '=' itself stays in text, which is why value() starts at eq + 1.
            if (c == '=' && tok.eq == std::string::npos) {
                tok.eq = tok.text.size();
                tok.text += c;
            } else if (c != '"') {
                tok.text += c;
            } else {
                // A quoted stretch may start in the middle of a word and is joined to what
                // surrounds it: text="a b"c is the single word text=a bc. It has to close on the
                // same line, because the tokenizer sees one line at a time.
                for (;;) {
                    if (i >= line.size()) {
                        error = "unterminated quote";
                        return false;
                    }
                    c = line[i++];
                    if (c == '"') break;
                    if (c != '\\') {
                        tok.text += c;
                        continue;
                    }
                    if (i >= line.size()) {
                        error = "unterminated quote";
                        return false;
                    }
                    char e = line[i++];
                    switch (e) {
                    case 'n': tok.text += '\n'; break;
                    case 't': tok.text += '\t'; break;
                    case 'r': tok.text += '\r'; break;
                    case '0': tok.text += '\0'; break;
                    case 'x': {
                        // Both digits are looked up before i moves, and a position past the end
                        // counts as a bad digit. For \x41 hi is 4 and lo is 1, which gives 4 * 16
                        // + 1 = 65, the letter A.
                        int hi = i < line.size() ? hexDigit(line[i]) : -1;
                        int lo = i + 1 < line.size() ? hexDigit(line[i + 1]) : -1;
                        if (hi < 0 || lo < 0) {
                            error = "\\x needs two hexadecimal digits";
                            return false;
                        }
                        tok.text += static_cast<char>(hi * 16 + lo);
                        i += 2;
                        break;
                    }
                    default: tok.text += e; break;
                    }
                }
            }
        }
        // A pair of quotes with nothing inside still yields a word with empty text, so an empty
        // argument counts in arity().
        out.push_back(tok);
    }
    return true;
}

// Accepts decimal, or hexadecimal after 0x, from 0 to max, and leaves out untouched on failure. A
// leading zero does not mean octal: 010 is ten.
bool parseNumber(const std::string& text, unsigned long max, unsigned long& out) {
    if (text.empty()) return false;
    bool hexForm = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* start = text.c_str() + (hexForm ? 2 : 0);
    // strtoul would skip leading blanks and take a sign, turning -1 into a huge value; asking for
    // a digit first shuts both out. A letter that passes here in a decimal number, as in "f", is
    // caught below, since strtoul stops in front of it and *end is not the terminator.
    if (!std::isxdigit(static_cast<unsigned char>(*start))) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(start, &end, hexForm ? 16 : 10);
    // errno was cleared before the call because strtoul reports overflow through it and does not
    // reset it on success.
    if (errno != 0 || *end != '\0' || value > max) return false;
    out = value;
    return true;
}

// Accepts one path component made of letters, digits, '_', '-' and '.'. A slash is not among them,
// so a name that passes can be appended to a directory without leading out of it.
bool plainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

// Checks a relative path part by part with plainName: a/b passes, while /a, a//b and a/../b do
// not. A single slash at the end is accepted, because getline delivers no empty part after the
// last separator.
bool relativeInside(const std::string& path) {
    if (path.empty() || path[0] == '/') return false;
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (!plainName(part)) return false;
    return true;
}

// A package entry's path: any bytes in its parts (payload names may be
// hostile), but no part empty, "." or "..", so it stays inside the package.
bool packagePathInside(const std::string& path) {
    // The trailing slash needs its own test, since getline gives no empty last part that the loop
    // could refuse. A zero byte is refused because it would cut the path short once it is handed
    // on as a C string.
    if (path.empty() || path[0] == '/' || path.back() == '/' || path.find('\0') != std::string::npos) return false;
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

// Formats an id the way sysfs shows it, at least four digits and a newline: 5 becomes "0x0005\n".
std::string hexAttr(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x\n", value);
    return buf;
}

// One attribute as an umockdev record line: A: with escapes when the value is
// plain text, else H: with the bytes in hexadecimal.
std::string attrLine(const std::string& name, const std::string& value) {
    // A newline counts as plain because the A: form has an escape for it. Any other control byte,
    // a tab included, and bytes above 0x7e switch the whole value to the H: form.
    bool plain = true;
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\n') || c > 0x7e) plain = false;
    std::string line;
    if (plain) {
        line = "A: " + name + "=";
        for (char c : value) {
            if (c == '\\')
                line += "\\\\";
            else if (c == '\n')
                line += "\\n";
            else
                line += c;
        }
    } else {
        line = "H: " + name + "=";
        char buf[4];
        // The unsigned type matters here: a signed 0xFF would be widened to a negative int and not
        // print as the two digits FF that buf has room for.
        for (unsigned char c : value) {
            std::snprintf(buf, sizeof buf, "%02X", c);
            line += buf;
        }
    }
    return line + "\n";
}

// A line parser with two states: outside a block m_ctrl is null and topLevel reads the line,
// inside one m_ctrl points at the open controller and inController does. Results go straight into
// the Scenario given to the constructor, so after an error it still holds what earlier lines put
// there.
class Parser {
public:
    explicit Parser(Scenario& out) : m_out(out) {}

    // Handles one line without its line end. Blank and comment lines succeed without effect; on
    // failure error holds a message without the line number, which parseScenario adds.
    bool line(const std::string& raw, std::string& error) {
        // A capital letter followed by a colon marks a umockdev record. It is copied before
        // tokenizing, so quotes, backslashes and '#' in it keep their umockdev meaning.
        if (raw.size() >= 2 && std::isupper(static_cast<unsigned char>(raw[0])) && raw[1] == ':') {
            if (m_ctrl != nullptr) return fail(error, "umockdev records go outside controller blocks");
            // Blank lines of the scenario never reach rawSysfs, so the blank line that separates
            // two device records is put back here before each P: line except the first.
            if (raw[0] == 'P' && !m_out.rawSysfs.empty()) m_out.rawSysfs += "\n";
            m_out.rawSysfs += raw + "\n";
            return true;
        }
        std::vector<Token> words;
        if (!tokenize(raw, words, error)) return false;
        if (words.empty()) return true;
        // The words are kept in a member because the handlers and helpers such as arity() and
        // text() read them from there. kw refers to the local vector, which lives until the
        // handler returns. The keyword is compared as the whole first word, so "drive=x" does not
        // count as drive.
        m_words = words;
        const std::string& kw = words[0].text;
        if (m_ctrl == nullptr) return topLevel(kw, error);
        return inController(kw, error);
    }

    // Has to be called after the last line: a block left open is noticed nowhere else.
    bool finish(std::string& error) {
        if (m_ctrl != nullptr) return fail(error, "controller " + m_ctrl->node + " has no end");
        return true;
    }

private:
    // Stores the message and returns false, so that a check can report and leave in one return
    // statement.
    bool fail(std::string& error, const std::string& what) {
        error = what;
        return false;
    }

    // Both limits count the keyword itself, whereas the message counts arguments: arity(3, 4)
    // accepts three or four words and reports "takes 2 to 3 arguments".
    bool arity(size_t min, size_t max, std::string& error) {
        if (m_words.size() >= min && m_words.size() <= max) return true;
        return fail(error, "'" + m_words[0].text + "' takes " + std::to_string(min - 1) +
                               (max == min ? "" : " to " + std::to_string(max - 1)) + " arguments");
    }

    bool number(const std::string& text, unsigned long max, unsigned long& out, std::string& error) {
        if (parseNumber(text, max, out)) return true;
        return fail(error, "'" + text + "' is no number up to " + std::to_string(max));
    }

    // Handles a line outside a controller block. Lines for the bmc, its store and the store's
    // disks build on each other: 'bmc' must come before 'store', and 'store' before the other
    // store lines, since those handlers look at what has been set so far.
    bool topLevel(const std::string& kw, std::string& error) {
        if (kw == "drive" || kw == "vorl") {
            if (!arity(2, 2, error)) return false;
            const std::string& node = m_words[1].text;
            if (!plainName(node)) return fail(error, "bad node name '" + node + "'");
            // m_nodes is shared by drive, vorl, node and bmc lines, so a name can be given once
            // among the four kinds.
            if (!m_nodes.insert(node).second) return fail(error, "node " + node + " given twice");
            m_out.controllers.emplace_back();
            m_ctrl = &m_out.controllers.back();
            m_ctrl->node = node;
            m_ctrl->kind =
                kw == "vorl" ? nvmesim::ControllerConfig::VorlController : nvmesim::ControllerConfig::RootPortDrive;
            char addr[16];
            // The new controller is already in the list, so the default bus number starts at 1 and
            // is written in hexadecimal: the first gets 0000:01:00.0, the seventeenth
            // 0000:11:00.0. A 'pci' line in the block can replace it.
            std::snprintf(addr, sizeof addr, "0000:%02zx:00.0", m_out.controllers.size());
            m_ctrl->pciAddress = addr;
            // These two belong to the block being read and start afresh, so nothing carries over
            // from the controller before.
            m_bay = nullptr;
            m_adapterGiven = false;
            return true;
        }
        if (kw == "node") {
            if (!arity(2, 3, error)) return false;
            ExtraNode n{m_words[1].text, false};
            if (!plainName(n.name)) return fail(error, "bad node name '" + n.name + "'");
            if (!m_nodes.insert(n.name).second) return fail(error, "node " + n.name + " given twice");
            if (m_words.size() == 3) {
                if (m_words[2].text != "dir") return fail(error, "'node NAME' takes only 'dir'");
                n.directory = true;
            }
            m_out.nodes.push_back(n);
            return true;
        }
        if (kw == "file" || kw == "dir" || kw == "fifo" || kw == "link") return packageEntry(kw, error);
        if (kw == "fullfs" || kw == "tmpfs") return fullDirectory(kw, error);
        if (kw == "tmp-link" || kw == "tmp-dir") return tmpEntry(kw, error);
        if (kw == "tmp-race") return tmpRace(error);
        if (kw == "tool") return tool(error);
        if (kw == "bmc" || kw == "bmc-answer" || kw == "bmc-step") return bmc(kw, error);
        if (kw == "usb-disk" || kw == "usb-file" || kw == "usb-sg" || kw == "usb-fail" || kw == "usb-mount-fail" ||
            kw == "usb-mount-signal")
            return usb(kw, error);
        if (kw == "store-image" || kw == "store-file" || kw == "store-disk-fault") return storeDisk(kw, error);
        if (kw == "store" || kw == "store-slot" || kw == "store-sessions" || kw == "store-fault")
            return flashStore(kw, error);
        if (kw == "store-copy") return copyCommand(error);
        if (kw == "store-zcl") return zclReply(error);
        if (kw == "store-zc" || kw == "store-stage") return stageProtocol(kw, error);
        if (kw == "udev") return udev(error);
        if (kw == "udev-rule") return udevRule(error);
        if (kw == "env") {
            if (!arity(2, 2, error)) return false;
            // eq == 0 means an empty name, as in "env =x". An empty value is accepted, and further
            // '=' signs belong to the value: A=b=c sets A to b=c.
            if (m_words[1].eq == std::string::npos || m_words[1].eq == 0)
                return fail(error, "'env' takes NAME=VALUE");
            m_out.env.emplace_back(m_words[1].key(), m_words[1].value());
            return true;
        }
        if (kw == "clock") {
            unsigned long n = 0;
            if (!arity(2, 2, error)) return false;
            if (m_words[1].key() != "speed" || !number(m_words[1].value(), 1000, n, error))
                return fail(error, "'clock' takes speed=N (2 to 1000)");
            // number() checks an upper limit only, so the lower one needs a test of its own. The
            // message is the same as above, whichever part was wrong.
            if (n < 2) return fail(error, "'clock' takes speed=N (2 to 1000)");
            m_out.clockSpeed = static_cast<unsigned>(n);
            return true;
        }
        return fail(error, "unknown keyword '" + kw + "'");
    }

    // Reads file, dir, fifo and link lines into one PackageFile. Only the destination is held
    // inside the package, by the check at the end that serves the four kinds; a link's target may
    // be any text that is not empty.
    bool packageEntry(const std::string& kw, std::string& error) {
        PackageFile f;
        if (kw == "dir" || kw == "fifo") {
            if (!arity(2, 2, error)) return false;
            f.kind = kw == "dir" ? PackageFile::Directory : PackageFile::Fifo;
        } else if (kw == "link") {
            if (!arity(3, 3, error)) return false;
            f.kind = PackageFile::Link;
            f.value = m_words[2].text;
            if (f.value.empty()) return fail(error, "'link DEST TARGET' needs a target");
        } else {
            if (!arity(3, 3, error)) return false;
            const Token& src = m_words[2];
            if (src.key() == "from") {
                f.kind = PackageFile::Copy;
                f.value = src.value();
            } else if (src.key() == "text") {
                f.kind = PackageFile::Text;
                f.value = src.value();
            } else if (src.key() == "bytes") {
                unsigned long n = 0;
                // The upper limit is 2 to the 32nd, 4 GiB, and is itself allowed.
                if (!number(src.value(), 1ul << 32, n, error)) return false;
                f.kind = PackageFile::Bytes;
                f.bytes = n;
            } else {
                return fail(error, "'file DEST' takes from=, text= or bytes=");
            }
        }
        f.dest = m_words[1].text;
        if (!packagePathInside(f.dest)) return fail(error, "'" + f.dest + "' must stay inside the package");
        m_out.files.push_back(f);
        return true;
    }

    // Records that a package directory gets a file system of its own; fullfs and tmpfs differ in
    // the full flag. The path "." stands for the package directory itself and needs the exception
    // because plainName refuses it. A directory can be named by one such line, whichever of the
    // two keywords it uses.
    bool fullDirectory(const std::string& kw, std::string& error) {
        if (!arity(2, 2, error)) return false;
        FullDirectory d;
        d.dir = m_words[1].text;
        d.full = kw == "fullfs";
        if (d.dir != "." && !relativeInside(d.dir)) return fail(error, "'" + d.dir + "' must stay inside the package");
        for (const FullDirectory& other : m_out.fullDirs)
            if (other.dir == d.dir) return fail(error, d.dir + " is given a file system of its own twice");
        m_out.fullDirs.push_back(d);
        return true;
    }

    // tmp-race NAME PATH [owner=UID]: another user's process flips the link
    // /tmp/NAME to the package path PATH on and off while the program runs.
    bool tmpRace(std::string& error) {
        // The target is either "." or a plain relative path, so the flipped link points into the
        // package. Without owner= the owner keeps the default of TmpRace.
        if (!arity(3, 4, error)) return false;
        TmpRace r;
        r.name = m_words[1].text;
        r.target = m_words[2].text;
        if (!plainName(r.name)) return fail(error, "bad /tmp name '" + r.name + "'");
        if (r.target != "." && !relativeInside(r.target))
            return fail(error, "'" + r.target + "' must stay inside the package");
        for (const TmpRace& other : m_out.tmpRaces)
            if (other.name == r.name) return fail(error, "tmp-race " + r.name + " given twice");
        if (m_words.size() == 4) {
            unsigned long n = 0;
            // The conditions run in order: a wrong key or bad number ends the test before n is
            // compared. number() may already have put its own text into error, which the message
            // below replaces.
            if (m_words[3].key() != "owner" || !number(m_words[3].value(), 65535, n, error) || n == 0)
                return fail(error, "'tmp-race NAME PATH' takes only owner=UID (not 0)");
            r.owner = static_cast<unsigned>(n);
        }
        m_out.tmpRaces.push_back(r);
        return true;
    }

    // tmp-link needs a name and a target, tmp-dir a name and perhaps an owner, hence the two lower
    // limits. Both kinds share one list, so a link and a directory cannot take the same /tmp name.
    bool tmpEntry(const std::string& kw, std::string& error) {
        TmpEntry e;
        e.link = kw == "tmp-link";
        if (!arity(e.link ? 3 : 2, 3, error)) return false;
        e.name = m_words[1].text;
        if (!plainName(e.name)) return fail(error, "bad /tmp name '" + e.name + "'");
        for (const TmpEntry& other : m_out.tmpEntries)
            if (other.name == e.name) return fail(error, "/tmp/" + e.name + " given twice");
        if (e.link) {
            e.target = m_words[2].text;
            if (e.target != "." && !relativeInside(e.target))
                return fail(error, "'" + e.target + "' must stay inside the package");
        } else if (m_words.size() == 3) {
            unsigned long n = 0;
            // An owner of 0 is accepted here, unlike in tmp-race.
            if (m_words[2].key() != "owner" || !number(m_words[2].value(), 65535, n, error))
                return fail(error, "'tmp-dir NAME' takes only owner=UID");
            e.owner = static_cast<unsigned>(n);
        }
        m_out.tmpEntries.push_back(e);
        return true;
    }

    // The options may come in any order, and a repeated one replaces the earlier value. Without
    // them the defaults of FakeTool stay.
    bool tool(std::string& error) {
        if (!arity(2, 4, error)) return false;
        FakeTool t;
        t.name = m_words[1].text;
        if (!plainName(t.name)) return fail(error, "bad tool name '" + t.name + "'");
        for (size_t i = 2; i < m_words.size(); ++i) {
            const Token& w = m_words[i];
            unsigned long n = 0;
            if (w.key() == "exit") {
                if (!number(w.value(), 255, n, error)) return false;
                t.exitCode = static_cast<int>(n);
            } else if (w.key() == "stdout") {
                t.output = w.value();
            } else {
                return fail(error, "'tool' takes exit= and stdout=");
            }
        }
        m_out.tools.push_back(t);
        return true;
    }

    // Reads the value part of a KEY=VALUE word as one byte. A word without a value fails, since
    // parseNumber refuses empty text, and out changes on success only.
    bool byteValue(const Token& w, uint8_t& out, std::string& error) {
        unsigned long n = 0;
        if (!number(w.value(), 0xFF, n, error)) return false;
        out = static_cast<uint8_t>(n);
        return true;
    }

    // Handles the line that names the node and the two kinds of lines that script its replies. An
    // empty node name means that no 'bmc' line was seen, which is also how flashStore and
    // sysfsText tell.
    bool bmc(const std::string& kw, std::string& error) {
        BmcConfig& b = m_out.bmc;
        if (kw == "bmc") {
            if (!arity(2, 2, error)) return false;
            if (!b.node.empty()) return fail(error, "one 'bmc' only");
            b.node = m_words[1].text;
            if (!plainName(b.node)) return fail(error, "bad node name '" + b.node + "'");
            if (!m_nodes.insert(b.node).second) return fail(error, "node " + b.node + " given twice");
            return true;
        }
        if (b.node.empty()) return fail(error, "'" + kw + "' needs a 'bmc' line before it");
        if (kw == "bmc-answer") {
            BmcAnswer a;
            // netfn and cmd may legally be 0, so flags record whether they were given. cc= and
            // data= are optional.
            bool haveNetfn = false, haveCmd = false;
            for (size_t i = 1; i < m_words.size(); ++i) {
                const Token& w = m_words[i];
                const std::string k = w.key();
                if (k == "netfn") {
                    if (!byteValue(w, a.netfn, error)) return false;
                    haveNetfn = true;
                } else if (k == "cmd") {
                    if (!byteValue(w, a.cmd, error)) return false;
                    haveCmd = true;
                } else if (k == "cc") {
                    if (!byteValue(w, a.completionCode, error)) return false;
                } else if (k == "data") {
                    a.data = w.value();
                } else {
                    return fail(error, "'bmc-answer' takes netfn=, cmd=, cc= and data=");
                }
            }
            if (!haveNetfn || !haveCmd) return fail(error, "'bmc-answer' needs netfn= and cmd=");
            b.answers.push_back(a);
            return true;
        }
        BmcStep st;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Token& w = m_words[i];
            const std::string k = w.key();
            // Words that take no value are compared with eq as well, so "silent=1" ends in the
            // error below and is not taken as silent.
            if (k == "silent" && w.eq == std::string::npos) {
                st.kind = BmcStep::Silent;
            } else if (k == "stale" && w.eq == std::string::npos) {
                st.stale = true;
            } else if (k == "cc") {
                if (!byteValue(w, st.completionCode, error)) return false;
                // Marks that the step spells out a reply. Otherwise a step with cc=0 could not be
                // told from one that gives neither cc= nor data=.
                st.reply = true;
            } else if (k == "data") {
                st.data = w.value();
                st.reply = true;
            } else if (k == "fail") {
                st.kind = BmcStep::FailSend;
                st.sendErrno = simsupport::errnoFromName(w.value());
                // errnoFromName answers 0 for a name it does not know, and 0 is no error number,
                // so it can serve as the failure sign.
                if (st.sendErrno == 0) return fail(error, "unknown errno '" + w.value() + "'");
            } else {
                return fail(error, "'bmc-step' takes cc=, data=, stale, silent or fail=");
            }
        }
        b.steps.push_back(st);
        return true;
    }

    // Tries one word as a part of a SCSI address. The result and matched say different things:
    // false means a bad number, while true with matched false means some other word, which the
    // caller then tries against its own options. Callers must therefore test the result first.
    bool address(const Token& w, int& host, int& channel, int& id, int& lun, bool& matched, std::string& error) {
        const std::string k = w.key();
        int* slot = k == "host" ? &host : k == "channel" ? &channel : k == "id" ? &id : k == "lun" ? &lun : nullptr;
        matched = slot != nullptr;
        if (slot == nullptr) return true;
        unsigned long n = 0;
        if (!number(w.value(), 255, n, error)) return false;
        *slot = static_cast<int>(n);
        return true;
    }

    // The prefix has to be two characters long, because two characters of the name are compared
    // with the whole of it. Something must follow: sda passes for "sd", the bare sd does not.
    bool scsiNodeName(const std::string& name, const char* prefix, std::string& error) {
        if (name.compare(0, 2, prefix) == 0 && name.size() > 2 && plainName(name)) return true;
        return fail(error, "'" + name + "' is no " + prefix + " node name");
    }

    // A disk image's options (usb-disk and store-image lines, words from
    // the third on): where it sits, how it is made.
    bool diskOptions(const std::string& kw, UsbDiskConfig& d, std::string& error) {
        // Words 0 and 1 are the keyword and the image name, already checked by the caller. d
        // arrives with its defaults, and each option found overwrites one, so a repeated option
        // counts with its last value.
        for (size_t i = 2; i < m_words.size(); ++i) {
            const Token& w = m_words[i];
            const std::string k = w.key();
            unsigned long n = 0;
            bool matched = false;
            if (!address(w, d.host, d.channel, d.id, d.lun, matched, error)) return false;
            if (matched) {
                // Notes that at least one address part was given; the parts not given keep their
                // defaults.
                d.hasAddress = true;
            } else if (k == "label") {
                if (w.value().size() > 11) return fail(error, "a FAT label holds at most 11 bytes");
                d.label = w.value();
            } else if (k == "fat") {
                if (!number(w.value(), 32, n, error)) return false;
                if (n != 12 && n != 16 && n != 32) return fail(error, "fat= takes 12, 16 or 32");
                d.fatBits = static_cast<unsigned>(n);
            } else if (k == "sector") {
                if (!number(w.value(), 32768, n, error)) return false;
                d.sectorSize = static_cast<unsigned>(n);
            } else if (k == "size") {
                if (!number(w.value(), 1ul << 40, n, error)) return false;
                // Zero and sizes that are no multiple of 1024 are refused: 1048576 passes, 1000
                // does not. The limit above is 2 to the 40th bytes, 1 TiB.
                if (n == 0 || n % 1024 != 0) return fail(error, "size= takes whole KiB");
                d.bytes = n;
            } else if (k == "from") {
                d.from = w.value();
            } else if (k == "sd") {
                if (!scsiNodeName(w.value(), "sd", error)) return false;
                d.sdName = w.value();
            } else if (k == "sg") {
                // "none" is tested before the name check, which would refuse it for lacking the sg
                // prefix.
                if (w.value() == "none") {
                    d.sgNode = false;
                } else {
                    if (!scsiNodeName(w.value(), "sg", error)) return false;
                    d.sgName = w.value();
                }
            } else if (w.text == "partitioned") {
                d.partitioned = true;
            } else if (w.text == "not-emulated") {
                d.emulated = false;
            } else {
                return fail(error, "'" + kw + "' takes label=, fat=, sector=, size=, from=, sd=, sg=, host=, "
                                   "channel=, id=, lun=, partitioned and not-emulated");
            }
        }
        return true;
    }

    // A file put into a disk image (usb-file and store-file lines): PATH
    // text=|from=|bytes=.
    bool imageFile(const std::string& kw, std::vector<UsbDiskConfig>& images, const std::string& what,
                   std::string& error) {
        // Shared by usb-file and store-file; images is the list to search and what names the line
        // that must have come earlier. The file is added to the image in that list, so the image
        // has to be declared first.
        if (!arity(4, 4, error)) return false;
        UsbDiskConfig* disk = nullptr;
        for (UsbDiskConfig& d : images)
            if (d.name == m_words[1].text) disk = &d;
        if (disk == nullptr) return fail(error, "no " + what + " " + m_words[1].text + " before this line");
        UsbFileConfig f;
        f.path = m_words[2].text;
        // The leading slash is required and then cut off, so relativeInside can check the rest:
        // /dir/a.txt is tested as dir/a.txt. A lone "/" fails, because the rest is empty.
        if (f.path.empty() || f.path[0] != '/' || !relativeInside(f.path.substr(1)))
            return fail(error, "'" + f.path + "' must be an absolute path inside the image");
        const Token& src = m_words[3];
        unsigned long n = 0;
        if (src.key() == "text") {
            f.value = src.value();
        } else if (src.key() == "from") {
            f.kind = PackageFile::Copy;
            f.value = src.value();
        } else if (src.key() == "bytes") {
            if (!number(src.value(), 1ul << 32, n, error)) return false;
            f.kind = PackageFile::Bytes;
            f.bytes = n;
        } else {
            return fail(error, "'" + kw + " NAME PATH' takes text=, from= or bytes=");
        }
        disk->files.push_back(f);
        return true;
    }

    // Images of the usb/ folder: usb-disk and store-image names share it.
    bool imageNameFree(const std::string& name, std::string& error) {
        // Goes through pointers to the two lists, so neither is copied. Both have to be searched,
        // as an image of one kind must not take a name used by the other.
        for (const auto* list : {&m_out.usb.disks, &m_out.storeDisks.images})
            for (const UsbDiskConfig& other : *list)
                if (other.name == name) return fail(error, "an image " + name + " is given twice");
        return true;
    }

    // The USB disks: usb-disk NAME [options], usb-file NAME PATH text=|from=|bytes=,
    // usb-sg host=.. [name=sgN] [not-emulated], usb-fail NODE ioctl=REQUEST errno=NAME,
    // usb-mount-fail NAME [count=N], usb-mount-signal NAME signal=TERM|HUP|INT|KILL [mount=N].
    bool usb(const std::string& kw, std::string& error) {
        UsbConfig& u = m_out.usb;
        if (kw == "usb-disk") {
            if (m_words.size() < 2) return fail(error, "'usb-disk' takes a name");
            UsbDiskConfig d;
            d.name = m_words[1].text;
            if (!plainName(d.name)) return fail(error, "bad disk name '" + d.name + "'");
            if (!imageNameFree(d.name, error)) return false;
            // The name serves as label until the options are read. Setting it after diskOptions
            // would overwrite a label= from the line.
            d.label = d.name;
            if (!diskOptions(kw, d, error)) return false;
            u.disks.push_back(d);
            return true;
        }
        if (kw == "usb-file") return imageFile(kw, u.disks, "usb-disk", error);
        if (kw == "usb-mount-fail") {
            if (!arity(2, 3, error)) return false;
            UsbMountFail f;
            f.name = m_words[1].text;
            // Dots are refused here on top of what plainName excludes. The name is not looked up
            // among the images, so this line may stand before or after the one that declares its
            // image.
            if (!plainName(f.name) || f.name.find('.') != std::string::npos)
                return fail(error, "bad image name '" + f.name + "'");
            if (m_words.size() == 3) {
                unsigned long n = 0;
                if (m_words[2].key() != "count") return fail(error, "'usb-mount-fail NAME' takes count=");
                if (!number(m_words[2].value(), 1u << 20, n, error)) return false;
                f.count = static_cast<unsigned>(n);
            }
            u.mountFails.push_back(f);
            return true;
        }
        if (kw == "usb-mount-signal") {
            if (!arity(3, 4, error)) return false;
            UsbMountSignal m;
            m.name = m_words[1].text;
            if (!plainName(m.name) || m.name.find('.') != std::string::npos)
                return fail(error, "bad image name '" + m.name + "'");
            m.signal = m_words[2].value();
            if (m_words[2].key() != "signal" ||
                (m.signal != "TERM" && m.signal != "HUP" && m.signal != "INT" && m.signal != "KILL"))
                return fail(error, "'usb-mount-signal NAME' takes signal=TERM, HUP, INT or KILL");
            if (m_words.size() == 4) {
                unsigned long n = 0;
                if (m_words[3].key() != "mount") return fail(error, "'usb-mount-signal NAME signal=S' takes mount=");
                if (!number(m_words[3].value(), 1u << 20, n, error)) return false;
                if (n == 0) return fail(error, "mounts are counted from 1");
                m.mount = static_cast<unsigned>(n);
            }
            // An image can have one signal; a second line for it is an error even with another
            // signal or mount number.
            for (const UsbMountSignal& other : u.mountSignals)
                if (other.name == m.name) return fail(error, "a signal at the mount of " + m.name + " is given twice");
            u.mountSignals.push_back(m);
            return true;
        }
        if (kw == "usb-sg") {
            UsbSgConfig sg;
            for (size_t i = 1; i < m_words.size(); ++i) {
                const Token& w = m_words[i];
                bool matched = false;
                if (!address(w, sg.host, sg.channel, sg.id, sg.lun, matched, error)) return false;
                // The word was an address part and is done; without this it would fall through to
                // the error for unknown options.
                if (matched) continue;
                if (w.key() == "name") {
                    if (!scsiNodeName(w.value(), "sg", error)) return false;
                    sg.name = w.value();
                } else if (w.text == "not-emulated") {
                    sg.emulated = false;
                } else {
                    return fail(error, "'usb-sg' takes name=, host=, channel=, id=, lun= and not-emulated");
                }
            }
            u.sgNodes.push_back(sg);
            return true;
        }
        // The other keywords that reach usb() have returned by now, so what is left is usb-fail.
        // It takes exactly a node and two options, in either order.
        if (!arity(4, 4, error)) return false;
        UsbFaultConfig f;
        f.node = m_words[1].text;
        if (!plainName(f.node)) return fail(error, "bad node name '" + f.node + "'");
        for (size_t i = 2; i < m_words.size(); ++i) {
            const Token& w = m_words[i];
            unsigned long n = 0;
            if (w.key() == "ioctl") {
                // An ioctl can be given by one of these names or as a number: ioctl=SG_GET_SCSI_ID
                // and ioctl=0x2276 store the same request. The table is static and thus built
                // once, on first use.
                static const std::map<std::string, unsigned long> kRequests = {
                    {"SG_EMULATED_HOST", 0x2203}, {"SG_GET_SCSI_ID", 0x2276},
                    {"SCSI_IOCTL_GET_IDLUN", 0x5382}, {"SCSI_IOCTL_GET_BUS_NUMBER", 0x5386}};
                auto known = kRequests.find(w.value());
                if (known != kRequests.end())
                    f.request = known->second;
                else if (number(w.value(), 0xFFFFFFFFul, n, error))
                    f.request = n;
                else
                    return false;
            } else if (w.key() == "errno") {
                f.err = simsupport::errnoFromName(w.value());
                if (f.err == 0) return fail(error, "unknown errno '" + w.value() + "'");
            } else {
                return fail(error, "'usb-fail NODE' takes ioctl= and errno=");
            }
        }
        // Zero stands for "not given" in both fields. As exactly two options are read, this also
        // catches the same option written twice, which leaves the other one at zero.
        if (f.err == 0 || f.request == 0) return fail(error, "'usb-fail' needs ioctl= and errno=");
        u.faults.push_back(f);
        return true;
    }

    // The store's partitions as disks: store-image NAME [disk options],
    // store-file NAME PATH text=|from=|bytes=, store-disk-fault NAME
    // no-disk|label=TEXT|late=PASSES [attach=N] [count=N].
    bool storeDisk(const std::string& kw, std::string& error) {
        // Reads the lines about store partitions seen as disks. The three keywords share the name
        // check below, and store-image and store-file then reuse the code of the USB images.
        StoreDisksConfig& c = m_out.storeDisks;
        if (!m_out.store.present) return fail(error, "'" + kw + "' needs a 'store' line before it");
        if (m_words.size() < 2) return fail(error, "'" + kw + "' takes a partition name");
        const std::string name = m_words[1].text;
        // A partition name has at most 6 characters, the same limit as for name= in a store-slot
        // line, and no dot.
        if (name.size() > 6 || !plainName(name) || name.find('.') != std::string::npos)
            return fail(error, "bad partition name '" + name + "'");
        if (kw == "store-image") {
            if (!imageNameFree(name, error)) return false;
            UsbDiskConfig d;
            d.name = name;
            d.label = name;
            if (!diskOptions(kw, d, error)) return false;
            c.images.push_back(d);
            return true;
        }
        if (kw == "store-file") return imageFile(kw, c.images, "store-image", error);
        StoreDiskFault f;
        f.name = name;
        // attach= and count= only say when the fault applies, so a line with these alone is
        // incomplete. Where several kinds are named the last one sets kind: "no-disk late=3" is
        // stored as late with 3 passes.
        bool haveKind = false;
        for (size_t i = 2; i < m_words.size(); ++i) {
            const Token& w = m_words[i];
            const std::string k = w.key();
            unsigned long n = 0;
            if (w.text == "no-disk") {
                f.kind = "no-disk";
                haveKind = true;
            } else if (k == "label" && w.eq != std::string::npos) {
                if (w.value().empty() || w.value().size() > 11 || !plainName(w.value()))
                    return fail(error, "label= takes a FAT label of 1 to 11 plain characters");
                f.kind = "label";
                f.label = w.value();
                haveKind = true;
            } else if (k == "late") {
                if (!number(w.value(), 1000, n, error)) return false;
                f.kind = "late";
                f.passes = static_cast<unsigned>(n);
                haveKind = true;
            } else if (k == "attach" || k == "count") {
                if (!number(w.value(), 1u << 20, n, error)) return false;
                // Attaches are numbered from 1, so 0 could match none; count= may be 0.
                if (k == "attach" && n == 0) return fail(error, "attaches are counted from 1");
                (k == "attach" ? f.attach : f.count) = static_cast<unsigned>(n);
            } else {
                return fail(error, "'store-disk-fault NAME' takes no-disk, label=, late=, attach= and count=");
            }
        }
        if (!haveKind) return fail(error, "'store-disk-fault' needs no-disk, label= or late=");
        c.faults.push_back(f);
        return true;
    }

    // The flash store of the management controller.
    // The flash store's side of the older copy command.
    bool copyCommand(std::string& error) {
        // The options add to what is stored: several damage= words or several store-copy lines
        // pile up, they do not replace each other.
        FlashStoreConfig& f = m_out.store;
        if (!f.present) return fail(error, "'store-copy' needs a 'store' line before it");
        unsigned long n = 0;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Token& w = m_words[i];
            if (w.key() == "fail-check" && w.eq != std::string::npos) {
                // Splits at commas: fail-check=1,3 appends 1 and 3. An empty part in the middle,
                // as in 1,,3, is an error, because number() refuses empty text.
                std::istringstream parts(w.value());
                for (std::string part; std::getline(parts, part, ',');) {
                    if (!number(part, 1u << 20, n, error)) return false;
                    if (n == 0) return fail(error, "copy commands are counted from 1");
                    f.copy.failedChecks.push_back(static_cast<unsigned>(n));
                }
            } else if (w.key() == "damage" && !w.value().empty()) {
                f.copy.damaged.push_back(w.value());
            } else if (w.text == "short-names") {
                f.copy.shortNames = true;
            } else {
                return fail(error, "'store-copy' takes fail-check=N,N,..., damage=PATH and short-names");
            }
        }
        return true;
    }

    // The reply file the flash store leaves for a log query or the
    // dependency check.
    bool zclReply(std::string& error) {
        // Keeps, for each of the four queries, either a reply text or the note that there is no
        // reply. An empty text= is stored as a reply of no bytes and differs from none.
        FlashStoreConfig& f = m_out.store;
        if (!f.present) return fail(error, "'store-zcl' needs a 'store' line before it");
        if (!arity(3, 3, error)) return false;
        const std::string query = m_words[1].text;
        if (query != "current" && query != "history" && query != "event" && query != "dependency")
            return fail(error, "'store-zcl' takes current, history, event or dependency");
        // Both places have to be searched, since an earlier line for this query may have left a
        // text or a none.
        if (f.zcl.replies.count(query) != 0 ||
            std::find(f.zcl.noReply.begin(), f.zcl.noReply.end(), query) != f.zcl.noReply.end())
            return fail(error, "one 'store-zcl " + query + "' only");
        const Token& w = m_words[2];
        if (w.text == "none")
            f.zcl.noReply.push_back(query);
        else if (w.key() == "text" && w.eq != std::string::npos)
            f.zcl.replies[query] = w.value();
        else
            return fail(error, "'store-zcl QUERY' takes text=TEXT or none");
        return true;
    }

    // Reads store, store-slot, store-sessions and store-fault. The store is reached through the
    // bmc, so a 'bmc' line must come first; the 'store' line sets present, which the other store
    // handlers ask for.
    bool flashStore(const std::string& kw, std::string& error) {
        FlashStoreConfig& f = m_out.store;
        if (m_out.bmc.node.empty()) return fail(error, "'" + kw + "' needs a 'bmc' line before it");
        unsigned long n = 0;
        if (kw == "store") {
            if (f.present) return fail(error, "one 'store' only");
            f.present = true;
            for (size_t i = 1; i < m_words.size(); ++i) {
                const Token& w = m_words[i];
                const std::string k = w.key();
                if (k == "type" || k == "access" || k == "generation") {
                    // Three options of the same form share one branch; the reference selects the
                    // byte to fill.
                    uint8_t& field = k == "type" ? f.type : k == "access" ? f.access : f.generation;
                    if (!byteValue(w, field, error)) return false;
                } else if (k == "handle") {
                    if (!number(w.value(), 0xFFFF, n, error)) return false;
                    f.handle = static_cast<uint16_t>(n);
                } else {
                    return fail(error, "'store' takes type=, access=, generation= and handle=");
                }
            }
            return true;
        }
        if (!f.present) return fail(error, "'" + kw + "' needs a 'store' line before it");
        if (kw == "store-slot") {
            if (m_words.size() < 4) return fail(error, "'store-slot' takes static|dynamic SLOT name=NAME ...");
            StoreSlot slot;
            if (m_words[1].text != "static" && m_words[1].text != "dynamic")
                return fail(error, "'store-slot' takes static or dynamic");
            slot.dynamic = m_words[1].text == "dynamic";
            // Slots are counted from 0, so the highest number allowed is kSlots - 1.
            if (!number(m_words[2].text, usbdisksim::FlashStoreSim::kSlots - 1, n, error)) return false;
            slot.slot = static_cast<unsigned>(n);
            for (size_t i = 3; i < m_words.size(); ++i) {
                const Token& w = m_words[i];
                if (w.key() == "name" && w.eq != std::string::npos) {
                    if (w.value().empty() || w.value().size() > 6)
                        return fail(error, "a partition name has 1 to 6 bytes");
                    slot.name = w.value();
                } else if (w.key() == "blocks" && slot.dynamic) {
                    // This branch is entered for dynamic slots only. On a static slot blocks=
                    // falls through to the error below.
                    if (!number(w.value(), 0xFFFF, n, error)) return false;
                    slot.blocks = static_cast<uint32_t>(n);
                } else if (w.text == "attached") {
                    slot.attached = true;
                } else {
                    return fail(error, "'store-slot' takes name=, blocks= (dynamic) and attached");
                }
            }
            if (slot.name.empty()) return fail(error, "'store-slot' needs name=");
            // Static and dynamic slots are numbered separately: static 3 and dynamic 3 can stand
            // side by side, two lines for static 3 cannot.
            for (const StoreSlot& other : f.slots)
                if (other.dynamic == slot.dynamic && other.slot == slot.slot)
                    return fail(error, "slot " + std::to_string(slot.slot) + " given twice");
            f.slots.push_back(slot);
            return true;
        }
        // Sets how many sessions are refused and with which code. The line may be repeated, and an
        // option left out keeps its value.
        if (kw == "store-sessions") {
            for (size_t i = 1; i < m_words.size(); ++i) {
                const Token& w = m_words[i];
                if (w.key() == "refuse") {
                    if (!number(w.value(), 1u << 20, n, error)) return false;
                    f.refuseSessions = static_cast<unsigned>(n);
                } else if (w.key() == "cc") {
                    if (!byteValue(w, f.refuseCode, error)) return false;
                } else {
                    return fail(error, "'store-sessions' takes refuse= and cc=");
                }
            }
            return true;
        }
        // What remains is store-fault. cmd= and one kind of fault are required; sub=, op=, call=
        // and count= narrow down where it strikes and keep their defaults when absent.
        usbdisksim::StoreFault fault;
        bool haveCmd = false, haveKind = false;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Token& w = m_words[i];
            const std::string k = w.key();
            if (k == "cmd") {
                if (!byteValue(w, fault.cmd, error)) return false;
                haveCmd = true;
            } else if (k == "sub") {
                if (!number(w.value(), 0xFF, n, error)) return false;
                fault.sub = static_cast<int>(n);
            } else if (k == "op") {
                if (!number(w.value(), 0xFF, n, error)) return false;
                fault.op = static_cast<int>(n);
            } else if (k == "call" || k == "count") {
                if (!number(w.value(), 1u << 30, n, error)) return false;
                if (k == "call" && n == 0) return fail(error, "calls are counted from 1");
                (k == "call" ? fault.call : fault.count) = static_cast<unsigned>(n);
            } else if (k == "cc") {
                if (!byteValue(w, fault.completionCode, error)) return false;
                // A completion code is a fault by itself but also a detail of others, so it sets
                // the kind only if no word before it has. The other kinds overwrite the kind
                // unconditionally, which makes "cc=5 pending=1" and "pending=1 cc=5" come out the
                // same: Pending with code 5.
                if (!haveKind) fault.kind = usbdisksim::StoreFault::Kind::CompletionCode;
                haveKind = true;
            } else if (k == "fail") {
                fault.kind = usbdisksim::StoreFault::Kind::FailSend;
                fault.sendErrno = simsupport::errnoFromName(w.value());
                if (fault.sendErrno == 0) return fail(error, "unknown errno '" + w.value() + "'");
                haveKind = true;
            } else if (w.text == "silent") {
                fault.kind = usbdisksim::StoreFault::Kind::Silent;
                haveKind = true;
            } else if (w.text == "no-effect") {
                fault.kind = usbdisksim::StoreFault::Kind::NoEffect;
                haveKind = true;
            } else if (k == "pending") {
                fault.kind = usbdisksim::StoreFault::Kind::Pending;
                // A pending fault needs a code that is not zero; 0x02 is filled in unless cc= came
                // earlier, and a later cc= still replaces it.
                if (fault.completionCode == 0) fault.completionCode = 0x02;
                // A second pending= on the line replaces the statuses of the first instead of
                // adding to them.
                fault.pollStatuses.clear();
                std::istringstream parts(w.value());
                for (std::string part; std::getline(parts, part, ',');) {
                    if (!number(part, 0xFF, n, error)) return false;
                    fault.pollStatuses.push_back(static_cast<uint8_t>(n));
                }
                if (fault.pollStatuses.empty()) return fail(error, "'pending=' takes poll statuses");
                haveKind = true;
            } else {
                return fail(error, "'store-fault' takes cmd=, sub=, op=, call=, count=, cc=, fail=, silent, "
                                   "no-effect and pending=");
            }
        }
        if (!haveCmd || !haveKind) return fail(error, "'store-fault' needs cmd= and what happens");
        // An op other than -1 counts as given. It is checked after the loop so that sub= and op=
        // may come in either order.
        if (fault.op != -1 && fault.sub != 0x26) return fail(error, "'op=' goes with sub=0x26");
        f.faults.push_back(fault);
        return true;
    }

    // The flash store's side of the single-command stage-and-update protocol.
    bool stageProtocol(const std::string& kw, std::string& error) {
        // Reads store-zc, a single list of states, and store-stage, a set of options. Lists
        // replace what was there, while options not named on the line keep their values.
        FlashStoreConfig& f = m_out.store;
        if (!f.present) return fail(error, "'" + kw + "' needs a 'store' line before it");
        unsigned long n = 0;
        // "S,S,...": numbers up to 0xFF, and "hash" where allowed.
        auto list = [&](const std::string& text, bool hashAllowed, std::vector<int>& out) {
            // Clearing first makes a list from the scenario replace the default or an earlier
            // line. For example "1,hash,0" gives 1, kHashCheck and 0 where hash is allowed, and an
            // error on the word hash where it is not.
            out.clear();
            std::istringstream parts(text);
            for (std::string part; std::getline(parts, part, ',');) {
                if (hashAllowed && part == "hash") {
                    out.push_back(usbdisksim::StageScript::kHashCheck);
                    continue;
                }
                if (!number(part, 0xFF, n, error)) return false;
                out.push_back(static_cast<int>(n));
            }
            // fail() returns false, so an empty list sets the message and fails in the same
            // expression.
            return !out.empty() || fail(error, "an empty list of statuses");
        };
        // Narrowing to bytes loses nothing: it is used on lists read with hashAllowed false, whose
        // numbers are at most 0xFF.
        auto bytes = [](const std::vector<int>& from) { return std::vector<uint8_t>(from.begin(), from.end()); };
        std::vector<int> values;
        if (kw == "store-zc") {
            if (!arity(2, 2, error)) return false;
            if (!list(m_words[1].text, false, values)) return false;
            f.zcStates = bytes(values);
            return true;
        }
        usbdisksim::StageScript& st = f.stage;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Token& w = m_words[i];
            const std::string k = w.key();
            if (w.text == "off") {
                st.supported = false;
            } else if (k == "probe" || k == "methods" || k == "match") {
                uint8_t& field = k == "probe" ? st.probeStatus : k == "methods" ? st.hashMethods : st.matchStatus;
                if (!byteValue(w, field, error)) return false;
            } else if (k == "check") {
                if (!list(w.value(), true, st.checkPolls)) return false;
            } else if (k == "stage" || k == "stage-poll") {
                if (!list(w.value(), false, values)) return false;
                (k == "stage" ? st.stageReplies : st.stagePolls) = bytes(values);
            } else {
                return fail(error, "'store-stage' takes off, probe=, methods=, match=, check=, stage= and stage-poll=");
            }
        }
        return true;
    }

    // A bare 'udev' line is valid: it sets udevGiven and leaves the tool at its default.
    bool udev(std::string& error) {
        if (!arity(1, 2, error)) return false;
        m_out.udevGiven = true;
        if (m_words.size() == 2) {
            const Token& w = m_words[1];
            if (w.key() != "tool" || (w.value() != "udevadm" && w.value() != "udevcontrol" && w.value() != "none"))
                return fail(error, "'udev' takes tool=udevadm, tool=udevcontrol or tool=none");
            m_out.udev.tool = w.value();
        }
        return true;
    }

    // udev-rule DIR/NAME text=TEXT: a rule file the host has in one of the
    // three rule directories.
    bool udevRule(std::string& error) {
        if (!arity(3, 3, error)) return false;
        const std::string& path = m_words[1].text;
        const size_t slash = path.rfind('/');
        UdevRuleFile f;
        // The directory keeps its final slash, to match the three names below:
        // /etc/udev/rules.d/60-a.rules splits into /etc/udev/rules.d/ and 60-a.rules. A path
        // without a slash leaves both parts empty and is refused, and so is a file in a
        // subdirectory, as its directory matches none of the three.
        f.dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        f.name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
        if ((f.dir != "/etc/udev/rules.d/" && f.dir != "/lib/udev/rules.d/" && f.dir != "/run/udev/rules.d/") ||
            !plainName(f.name))
            return fail(error, "'udev-rule' takes a file of /etc/udev/rules.d/, /lib/udev/rules.d/ or /run/udev/rules.d/");
        if (m_words[2].key() != "text") return fail(error, "'udev-rule PATH' takes text=");
        f.content = m_words[2].value();
        // A rule file implies udev, so the scenario needs no 'udev' line of its own.
        m_out.udevGiven = true;
        m_out.udev.hostRules.push_back(f);
        return true;
    }

    // Gives the drive that model, serial, firmware, cntlid, ids and status lines are about: the
    // bay opened last or, before the first 'bay', the controller's own. The same keyword thus acts
    // on different drives depending on where it stands in the block.
    nvmesim::DriveConfig& drive() { return m_bay != nullptr ? m_bay->drive : m_ctrl->drive; }

    // Stores a word in a field of fixed width. Longer text is refused, not cut, and the width
    // counts bytes, so a \xHH escape counts as one.
    bool text(std::string& field, size_t width, std::string& error) {
        if (!arity(2, 2, error)) return false;
        if (m_words[1].text.size() > width)
            return fail(error, "'" + m_words[0].text + "' holds at most " + std::to_string(width) + " bytes");
        field = m_words[1].text;
        return true;
    }

    // Used for ids and adapter lines; allowSerial is true for adapter and opens serial= and
    // version=, which go to the controller and not to into. Ids not named on the line keep their
    // values.
    bool ids(nvmesim::PciIds& into, bool allowSerial, std::string& error) {
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Token& w = m_words[i];
            unsigned long n = 0;
            std::string k = w.key();
            if (allowSerial && k == "serial") {
                if (w.value().size() > 20) return fail(error, "the adapter serial holds at most 20 bytes");
                m_ctrl->vorl.adapterSerial = w.value();
                continue;
            }
            if (allowSerial && k == "version") {
                // Takes exactly four numbers up to 0xFFFF. The loop below stops at the first bad
                // part or after four, so 1.2.3 ends with count 3; for 1.2.3.4.5 the count is 4 but
                // in_avail() still sees the 5, and it is refused too. The version is copied only
                // after these checks.
                unsigned long v[4];
                std::istringstream parts(w.value());
                std::string part;
                int count = 0;
                while (count < 4 && std::getline(parts, part, '.') && parseNumber(part, 0xFFFF, v[count])) ++count;
                if (count != 4 || parts.rdbuf()->in_avail() != 0) return fail(error, "version takes A.B.C.D");
                for (int j = 0; j < 4; ++j) m_ctrl->vorl.version[j] = static_cast<uint16_t>(v[j]);
                continue;
            }
            uint16_t* slot = k == "vendor" ? &into.vendor
                           : k == "device" ? &into.device
                           : k == "subvendor" ? &into.subVendor
                           : k == "subdevice" ? &into.subDevice : nullptr;
            if (slot == nullptr || w.eq == std::string::npos)
                return fail(error, "'" + m_words[0].text + "' takes vendor=, device=, subvendor=, subdevice=" +
                                       (allowSerial ? ", serial=, version=" : ""));
            if (!number(w.value(), 0xFFFF, n, error)) return false;
            *slot = static_cast<uint16_t>(n);
        }
        return true;
    }

    // Scripts the result of one opcode on the drive chosen by drive(). With call=N it applies to
    // the Nth call, without it to every call.
    bool status(std::string& error) {
        unsigned long opcode = 0, call = 0, value = 0;
        bool haveOpcode = false, haveResult = false;
        nvmesim::Outcome o;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Token& w = m_words[i];
            std::string k = w.key();
            if (k == "opcode") {
                if (!number(w.value(), 0xFF, opcode, error)) return false;
                haveOpcode = true;
            } else if (k == "call") {
                if (!number(w.value(), 1u << 30, call, error)) return false;
                // Refusing 0 here lets call == 0 after the loop mean that no call= was given.
                if (call == 0) return fail(error, "calls are counted from 1");
            } else if (k == "status") {
                if (!number(w.value(), 0x7FFFFFFF, value, error)) return false;
                o.status = static_cast<int>(value);
                haveResult = true;
            } else if (k == "errno") {
                o.err = simsupport::errnoFromName(w.value());
                // The value is tried as a name first and then as a number up to 4095. parseNumber
                // is used directly, as number() would set a message of its own; errno=0 stays
                // refused by the line below.
                if (o.err == 0 && parseNumber(w.value(), 4095, value)) o.err = static_cast<int>(value);
                if (o.err == 0) return fail(error, "unknown errno '" + w.value() + "'");
                haveResult = true;
            } else {
                return fail(error, "'status' takes opcode=, call=, status= or errno=");
            }
        }
        if (!haveOpcode || !haveResult) return fail(error, "'status' needs opcode= and status= or errno=");
        if (call != 0)
            drive().script.onCall(static_cast<uint8_t>(opcode), static_cast<unsigned>(call), o);
        else
            drive().script.always(static_cast<uint8_t>(opcode), o);
        return true;
    }

    // Guards lines that write to the controller itself. After a 'bay' line the block speaks of
    // that bay, and such a line there would look as if it belonged to the bay.
    bool controllerOnly(std::string& error) {
        if (m_bay == nullptr) return true;
        return fail(error, "'" + m_words[0].text + "' belongs before the first 'bay'");
    }

    // Handles a line inside a block. The keywords down to attr work in both kinds of blocks;
    // adapter and bay are for vorl blocks. In a vorl block the controller's own lines come first
    // and the bays after them.
    bool inController(const std::string& kw, std::string& error) {
        bool vorl = m_ctrl->kind == nvmesim::ControllerConfig::VorlController;
        unsigned long n = 0;
        if (kw == "end") {
            if (!arity(1, 1, error)) return false;
            // Without an adapter or bay line the adapter ids are taken from the controller's ids,
            // as late as this so that an ids line anywhere in the block counts.
            if (vorl && !m_adapterGiven) m_ctrl->vorl.adapterIds = m_ctrl->drive.ids;
            m_ctrl = nullptr;
            m_bay = nullptr;
            return true;
        }
        if (kw == "model") return text(drive().model, 40, error);
        if (kw == "serial") return text(drive().serial, 20, error);
        if (kw == "firmware") return text(drive().firmware, 8, error);
        if (kw == "cntlid") {
            if (!arity(2, 2, error) || !number(m_words[1].text, 0xFFFF, n, error)) return false;
            drive().cntlid = static_cast<uint16_t>(n);
            return true;
        }
        if (kw == "ids") return ids(drive().ids, false, error);
        if (kw == "status") return status(error);
        if (kw == "pci") {
            if (!controllerOnly(error) || !arity(2, 2, error)) return false;
            const std::string& addr = m_words[1].text;
            // Checks the characters and not the shape of the address. Two controllers may be given
            // the same one; sysfsText then writes a single PCI device for both.
            if (addr.empty() || addr.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
                return fail(error, "bad PCI address '" + addr + "'");
            m_ctrl->pciAddress = m_words[1].text;
            return true;
        }
        if (kw == "attr") {
            if (!controllerOnly(error) || !arity(3, 3, error)) return false;
            if (!plainName(m_words[1].text)) return fail(error, "bad attribute name");
            // "absent" is a reserved value, stored as an empty optional, and makes sysfsText leave
            // the attribute out. Any other value is kept byte for byte with no newline added, so
            // one that should end the file has to be written as \n inside quotes.
            bool absent = m_words[2].text == "absent" && m_words[2].eq == std::string::npos;
            if (absent)
                m_ctrl->attrs[m_words[1].text] = std::nullopt;
            else
                m_ctrl->attrs[m_words[1].text] = m_words[2].text;
            return true;
        }
        if (!vorl) return fail(error, "unknown keyword '" + kw + "' in a drive block");
        if (kw == "adapter") {
            if (!controllerOnly(error)) return false;
            m_adapterGiven = true;
            // Starts from the controller's ids, so the line needs to name only those that differ.
            // They are copied at this moment: an 'ids' line further down no longer changes the
            // adapter.
            m_ctrl->vorl.adapterIds = m_ctrl->drive.ids;
            return ids(m_ctrl->vorl.adapterIds, true, error);
        }
        if (kw == "bay") {
            // The index is 0 or 1, so together with the duplicate check below a controller has at
            // most two bays.
            if (!arity(3, 3, error) || !number(m_words[1].text, 1, n, error)) return false;
            if (m_words[2].key() != "slot") return fail(error, "'bay INDEX' takes slot=");
            unsigned long slot = 0;
            if (!number(m_words[2].value(), 0xFFFF, slot, error)) return false;
            for (const nvmesim::BayConfig& b : m_ctrl->vorl.bays)
                if (b.index == n) return fail(error, "bay " + std::to_string(n) + " given twice");
            // Last chance to copy the controller's ids, since an 'ids' line from here on goes to
            // the bay. Setting the flag keeps later bays and 'end' from copying again.
            if (vorl && !m_adapterGiven) m_ctrl->vorl.adapterIds = m_ctrl->drive.ids;
            m_adapterGiven = true;
            m_ctrl->vorl.bays.emplace_back();
            // Taken afresh after each emplace_back, so it does not matter if growing the list
            // moves the earlier bays.
            m_bay = &m_ctrl->vorl.bays.back();
            m_bay->index = static_cast<unsigned>(n);
            m_bay->slot = static_cast<uint16_t>(slot);
            return true;
        }
        return fail(error, "unknown keyword '" + kw + "' in a vorl block");
    }

    Scenario& m_out;
    nvmesim::ControllerConfig* m_ctrl = nullptr;  // stays valid: no controller is added while one is open
    // Null until the first 'bay' of the open block; drive() and controllerOnly() decide by it.
    nvmesim::BayConfig* m_bay = nullptr;
    // True once the adapter ids are settled, which the first 'bay' does as well as an 'adapter'
    // line.
    bool m_adapterGiven = false;
    // Names taken so far, kept across blocks for the whole scenario.
    std::set<std::string> m_nodes;
    std::vector<Token> m_words;
};

// Creates a directory with its missing parents. Starting at 1 skips a leading slash, and pos ==
// path.size() stands for the full path: /a/b makes /a at pos 2 and /a/b at pos 4. A part that
// exists already is no error, so repeated calls are fine.
bool makeDirs(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Replaces the file's content. The directory must exist: if the file cannot be opened, the stream
// is in a failed state and the result is false.
bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

// umockdev's escapes in A: values.
std::string unescapeAttr(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept. Elsewhere an unknown
        // escape gives the character itself, which also turns the doubled backslash of attrLine
        // back into one.
        if (v[i] != '\\' || i + 1 >= v.size()) {
            out += v[i];
            continue;
        }
        char e = v[++i];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    return out;
}

// Tells the subsystems that sysfs lists under /sys/bus/NAME/devices from the rest, which
// writeSysfsTree links under /sys/class/NAME.
bool isBus(const std::string& subsystem) {
    static const std::set<std::string> kBuses = {"pci", "usb", "scsi", "platform", "virtio",
                                                 "pnp", "hid", "i2c", "serio", "acpi"};
    return kBuses.count(subsystem) != 0;
}

}  // namespace

// Writes umockdev records as plain files, directories and links under root. P: selects the device
// directory, and the A:, H: and L: records that follow are written into it, so their P: must come
// first. On failure the tree stays half written and error names the line of the text.
bool writeSysfsTree(const std::string& umockdevText, const std::string& root, std::string& error) {
    std::istringstream in(umockdevText);
    std::string line, dir, subsystem, devPath;
    // Links the device read last from its bus or class directory. It cannot run at the P: line, as
    // the SUBSYSTEM record comes after it; it therefore runs when the next P: starts and once more
    // at the end. A device without a subsystem gets no link.
    auto linkSubsystem = [&]() {
        if (devPath.empty() || subsystem.empty()) return true;
        std::string name = devPath.substr(devPath.rfind('/') + 1);
        std::string parent = root + "/sys/" + (isBus(subsystem) ? "bus/" + subsystem + "/devices" : "class/" + subsystem);
        // The link is relative, so the tree works wherever root is. It climbs from its own
        // directory to sys: bus/pci/devices is three levels down, class/nvme two. With devPath,
        // which starts with a slash, this gives for example
        // ../../../devices/pci0000:00/0000:01:00.0.
        std::string up = isBus(subsystem) ? "../../.." : "../..";
        if (!makeDirs(parent)) return false;
        std::string link = parent + "/" + name;
        return ::symlink((up + devPath).c_str(), link.c_str()) == 0 || errno == EEXIST;
    };
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.size() < 3 || line[1] != ':') continue;
        // The blank after the colon is optional. The first '=' separates key and value, so a value
        // may contain more of them.
        std::string rest = line.substr(line[2] == ' ' ? 3 : 2);
        size_t eq = rest.find('=');
        std::string key = rest.substr(0, eq), value = eq == std::string::npos ? "" : rest.substr(eq + 1);
        bool ok = true;
        switch (line[0]) {
        case 'P':
            // The previous device is linked before devPath and subsystem are overwritten. ok is
            // combined with the result of makeDirs, so a failed link is not lost.
            ok = linkSubsystem();
            devPath = rest;
            // Otherwise a device without a SUBSYSTEM record would be linked under the subsystem of
            // the one before.
            subsystem.clear();
            dir = root + "/sys" + rest;
            ok = ok && makeDirs(dir);
            break;
        case 'E':
            if (key == "SUBSYSTEM") subsystem = value;
            break;
        case 'A':
            ok = writeFile(dir + "/" + key, unescapeAttr(value));
            break;
        case 'H': {
            std::string bytes;
            // Takes two digits at a time: 4142 becomes the bytes 0x41 and 0x42, "AB". A single
            // digit left at the end is ignored.
            for (size_t i = 0; i + 1 < value.size(); i += 2)
                bytes += static_cast<char>(hexDigit(value[i]) * 16 + hexDigit(value[i + 1]));
            ok = writeFile(dir + "/" + key, bytes);
            break;
        }
        case 'L':
            ok = ::symlink(value.c_str(), (dir + "/" + key).c_str()) == 0 || errno == EEXIST;
            break;
        case 'N':
            // The device node is stood in for by an ordinary file holding the record's value, or
            // an empty file if there is none.
            ok = makeDirs(root + "/dev") && writeFile(root + "/dev/" + key, value);
            break;
        default:
            break;
        }
        if (!ok) {
            error = "line " + std::to_string(number) + ": cannot write " + line;
            return false;
        }
    }
    // No P: line follows the last device, so its link is made here.
    if (!linkSubsystem()) {
        error = "cannot link " + devPath;
        return false;
    }
    return true;
}

// Parses a whole scenario and stops at the first error. out is added to and not cleared, and after
// a failure it keeps the lines read before. The numbers in messages start at 1 and count blank and
// comment lines too.
bool parseScenario(const std::string& text, Scenario& out, std::string& error) {
    Parser parser(out);
    std::istringstream in(text);
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Lets files with CRLF line ends be read. Without it the '\r' would become part of raw
        // umockdev records, which are copied as they are.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string what;
        if (!parser.line(line, what)) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        }
    }
    std::string what;
    if (!parser.finish(what)) {
        error = "end of scenario: " + what;
        return false;
    }
    return true;
}

bool loadScenario(const std::string& path, Scenario& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    size_t slash = path.rfind('/');
    // The directory of the scenario file: a/b/x.txt gives a/b, x.txt gives ".", and /x.txt gives
    // "/", for which the one character must be kept, since cutting at position 0 would leave
    // nothing.
    out.baseDir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    if (!parseScenario(text.str(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// Name, exit code and output of the standard tools. They fail with 1 except lsmod, which succeeds
// with just its heading, as on a host with no modules loaded. The parser does not add them to
// Scenario::tools.
std::vector<FakeTool> defaultTools() {
    return {
        {"modprobe", 1, "modprobe: FATAL: Module not found in directory /lib/modules\n"},
        {"insmod", 1, ""},
        {"rmmod", 1, ""},
        {"lsmod", 0, "Module                  Size  Used by\n"},
        {"rpm", 1, ""},
    };
}

// Produces filler bytes from a linear congruential generator with a fixed start, so the same count
// gives the same bytes in each run, and a shorter result is the beginning of a longer one.
std::string patternBytes(size_t count) {
    std::string bytes(count, '\0');
    uint32_t x = 0x12345678u;
    for (size_t i = 0; i < count; ++i) {
        // The unsigned 32-bit type makes the overflow wrap, which is part of the method. The first
        // step gives 0x0B719151.
        x = x * 1103515245u + 12345u;
        // Takes the top byte, so the first one is 0x0B. The low bits of such a generator repeat
        // after short periods.
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Renders the devices as umockdev records: for each controller its PCI device and the nvme node
// below it, then the bmc node, then the raw records. Bays add no records of their own.
std::string Scenario::sysfsText() const {
    std::ostringstream out;
    std::set<std::string> pciDone;
    static const char* const kPciAttrs[] = {"vendor", "device", "subsystem_vendor", "subsystem_device",
                                            "class"};
    for (const nvmesim::ControllerConfig& c : controllers) {
        // The defaults come from the controller's own drive ids. An empty optional means that no
        // file is written, so an 'attr' line can replace an attribute or remove it.
        std::map<std::string, std::optional<std::string>> pci = {
            {"vendor", hexAttr(c.drive.ids.vendor)},
            {"device", hexAttr(c.drive.ids.device)},
            {"subsystem_vendor", hexAttr(c.drive.ids.subVendor)},
            {"subsystem_device", hexAttr(c.drive.ids.subDevice)},
            {"class", std::string("0x010802\n")},
        };
        std::optional<std::string> address = c.pciAddress + "\n";
        for (const auto& a : c.attrs) {
            // "address" belongs to the nvme node and not to the PCI device, so it is kept apart;
            // the other names go to the PCI device.
            if (a.first == "address")
                address = a.second;
            else
                pci[a.first] = a.second;
        }
        std::string pciPath = "/devices/pci0000:00/" + c.pciAddress;
        // Controllers that share an address share one PCI record, written for the first of them.
        // The ids and PCI attributes of the later ones do not appear in the text.
        if (pciDone.insert(c.pciAddress).second) {
            out << "P: " << pciPath << "\nE: SUBSYSTEM=pci\nE: PCI_SLOT_NAME=" << c.pciAddress << "\n";
            for (const char* name : kPciAttrs)
                if (pci[name]) out << attrLine(name, *pci[name]);
            // The usual five are already out, in the order of kPciAttrs; this pass adds the extra
            // attributes in the order of their names and skips the five, which would otherwise be
            // written twice.
            for (const auto& a : pci) {
                bool standard = false;
                for (const char* name : kPciAttrs) standard |= a.first == name;
                if (!standard && a.second) out << attrLine(a.first, *a.second);
            }
            out << "\n";
        }
        out << "P: " << pciPath << "/nvme/" << c.node << "\nE: SUBSYSTEM=nvme\nE: DEVNAME=/dev/" << c.node
            << "\n";
        if (address) out << attrLine("address", *address);
        // Seen from PCI-ADDRESS/nvme/NODE, three steps up lead to pci0000:00, and the address
        // leads down again to the PCI device. The empty line after it ends the record.
        out << "L: device=../../../" << c.pciAddress << "\n\n";
    }
    if (!bmc.node.empty())
        out << "P: /devices/virtual/ipmi/" << bmc.node << "\nN: " << bmc.node << "\nE: SUBSYSTEM=ipmi\nE: DEVNAME=/dev/"
            << bmc.node << "\n\n";
    // The raw records come last. Each block above ends with an empty line, so the first raw P:
    // record starts cleanly.
    out << rawSysfs;
    return out.str();
}

}  // namespace simscenario
