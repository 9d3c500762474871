// XML files the program is given (package.xml, the IPMI retry file): how
// they are read, and where libxml2's own messages go.
#pragma once

#include <libxml/tree.h>

#include <string>

/// Parses the XML file at the path with libxml2's process-wide settings; only
/// a regular file is read (os::openRegularFile). Null when the file cannot be
/// read or holds no well-formed XML; the caller frees the document.
xmlDocPtr parseXmlFile(const std::string& path);

/// Why parseForeignXmlFile refused a file.
enum class XmlRefusal { None, Unreadable, TooLarge, DocumentType, NotWellFormed };

/// Parses an XML file another party wrote (a description the controller
/// keeps): at most maxBytes, and without a document type declaration, so no
/// entity of its own is expanded and nothing is loaded from elsewhere. Null,
/// with why, when the file is refused; the caller frees the document.
xmlDocPtr parseForeignXmlFile(const std::string& path, size_t maxBytes, XmlRefusal& why);

/// Sends libxml2's error messages to the debug log, one line each, and no
/// longer to standard error.
void routeXmlErrorsToDebugLog();
