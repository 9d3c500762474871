/*
 * Holds the text building and output steps behind the result documents. The string functions
 * return finished XML pieces, with xmlEscape applied to the values placed inside them. The two
 * stream functions work as a pair: openXMLOutputFile leaves the stream open or closed, and
 * printXMLDocument reads that state to choose between file and standard output.
 */
#include "XMLWriterUtils.h"

#include <exception>
#include <iostream>

#include "Logger.h"

std::string xmlEscape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        // Each input character is looked at once, so the ampersands of inserted entities are not
        // escaped again: a<b&c becomes a&lt;b&amp;c.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string xmlEnumPiece(const std::string& enumId) {
    if (enumId.empty()) return std::string();
    return "enum = \"" + xmlEscape(enumId) + "\" ";
}

std::string xmlStatusElement(bool result, int messageId, const std::string& message) {
    return std::string("<SPStatus result = \"") + (result ? "true" : "false") + "\" ><Message id=\"" +
           std::to_string(messageId) + "\" >" + xmlEscape(message) + "</Message></SPStatus>";
}

void openXMLOutputFile(std::ofstream& file, const std::string& name, const std::string& writer, CLogSite site) {
    // The closed stream is what later selects standard output.
    if (name.empty()) return;
    file.open(name.c_str(), std::ios::out | std::ios::trunc);
    if (!file.is_open())
        CLogger::GetInstance()->log(site, writer + "::GetXML() Unable to open output file " + name +
                                              ", writing to standard output");
}

void printXMLDocument(std::ostringstream& buffer, std::ofstream& file, const std::string& writer,
                      const std::string& exceptionText, CLogSite site) {
    CLogger* log = CLogger::GetInstance();
    log->log(site, writer + "::print() Entering");
    try {
        const std::string text = buffer.str();
        bool toStandardOutput = !file.is_open();
        if (file.is_open()) {
            file << text;
            // Closed here, so that a failed last write is seen: a document
            // that did not reach the file whole goes to standard output, as
            // when the file cannot be opened.
            file.close();
            // Checked after the close because buffered bytes may be written only then; the fail
            // state also keeps an earlier error of the insertion.
            if (file.fail()) {
                log->log(site, writer + "::print() Unable to write output file, writing to standard output");
                toStandardOutput = true;
            } else {
                log->log(site, writer + "::print() Written XML to output file");
            }
        }
        if (toStandardOutput) {
            std::cout << text;
            std::cout.flush();
        }
    } catch (const std::exception& e) {
        log->log(site, exceptionText + e.what());
        // Returns before the buffer is emptied, so the text is kept.
        return;
    }
    // str empties the text but leaves the state flags alone; clear resets those, so the buffer can
    // take another document.
    buffer.str("");
    buffer.clear();
    log->log(site, writer + "::print() Exiting");
}
