/*
 * Reads XML files into libxml2 trees and sends the library's error messages to the debug log. Both
 * parsers run a parser context by hand, detach the tree and free the context, and also free a tree
 * that was not well-formed, so the caller gets a complete document or null. The stricter parser
 * loads the file into memory under a size limit and stops at a document type declaration; the
 * other reads from an opened descriptor.
 */
#include "XmlFiles.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>

#include <unistd.h>

#include <cerrno>

#include <sstream>

#include "Logger.h"
#include "OsServices.h"

namespace {

void logXmlError(void*, xmlErrorPtr error) {
    if (error == nullptr) return;
    std::string message = error->message != nullptr ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    std::ostringstream line;
    line << "libxml2";
    if (error->file != nullptr) line << " " << error->file;
    if (error->line > 0) line << " line " << error->line;
    line << ": " << message;
    LORP_LOG(line.str());
}

// The few messages libxml2 prints without an error record come in pieces;
// they are dropped.
void dropXmlMessage(void*, const char*, ...) {}

// A document type declaration stops the parser before its subset is read.
void stopAtDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    // The callback receives the parser context, whose _private field carries the address of the
    // flag in parseForeignXmlFile.
    xmlParserCtxtPtr parser = static_cast<xmlParserCtxtPtr>(context);
    *static_cast<bool*>(parser->_private) = true;
    xmlStopParser(parser);
}

}  // namespace

xmlDocPtr parseForeignXmlFile(const std::string& path, size_t maxBytes, XmlRefusal& why) {
    std::string bytes;
    if (!os::readRegularFile(path, bytes, maxBytes)) {
        // errno still holds the reason of the failed read, so no other call may come between the
        // read and this test.
        why = errno == EFBIG ? XmlRefusal::TooLarge : XmlRefusal::Unreadable;
        return nullptr;
    }
    xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
    if (context == nullptr) {
        why = XmlRefusal::NotWellFormed;
        return nullptr;
    }
    xmlCtxtUseOptions(context, XML_PARSE_NONET);
    bool declared = false;
    context->_private = &declared;
    context->sax->internalSubset = stopAtDocumentType;
    xmlParseDocument(context);
    xmlDocPtr document = context->myDoc;
    context->myDoc = nullptr;
    const bool wellFormed = context->wellFormed != 0;
    xmlFreeParserCtxt(context);
    // The flag is tested first, so a parse stopped at a declaration is reported as DocumentType
    // whatever wellFormed says.
    why = declared ? XmlRefusal::DocumentType : wellFormed ? XmlRefusal::None : XmlRefusal::NotWellFormed;
    if (why != XmlRefusal::None && document != nullptr) {
        xmlFreeDoc(document);
        document = nullptr;
    }
    return document;
}

xmlDocPtr parseXmlFile(const std::string& path) {
    int fd = os::openRegularFile(path);
    if (fd < 0) return nullptr;
    // What xmlParseFile does, on the descriptor just checked: the same
    // process-wide settings, the file read in the same pieces.
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    xmlParserInputBufferPtr buffer =
        context != nullptr ? xmlParserInputBufferCreateFd(fd, XML_CHAR_ENCODING_NONE) : nullptr;
    // Without a buffer nothing else owns the descriptor, so it is closed here; from then on the
    // buffer closes it.
    if (buffer == nullptr) {
        ::close(fd);
        if (context != nullptr) xmlFreeParserCtxt(context);
        return nullptr;
    }
    xmlParserInputPtr input = xmlNewIOInputStream(context, buffer, XML_CHAR_ENCODING_NONE);
    if (input == nullptr) {
        xmlFreeParserInputBuffer(buffer);  // closes the descriptor
        xmlFreeParserCtxt(context);
        return nullptr;
    }
    // The input frees this name itself, so it needs its own copy; error records take their file
    // name from it.
    input->filename = reinterpret_cast<const char*>(xmlStrdup(BAD_CAST path.c_str()));
    inputPush(context, input);
    context->directory = xmlParserGetDirectory(path.c_str());
    xmlParseDocument(context);
    xmlDocPtr document = context->myDoc;
    context->myDoc = nullptr;
    if (!context->wellFormed && document != nullptr) {
        xmlFreeDoc(document);
        document = nullptr;
    }
    xmlFreeParserCtxt(context);
    return document;
}

void routeXmlErrorsToDebugLog() {
    xmlSetStructuredErrorFunc(nullptr, logXmlError);
    xmlSetGenericErrorFunc(nullptr, dropXmlMessage);
}
