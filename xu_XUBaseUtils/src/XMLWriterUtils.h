// Pieces shared by the two result-document writers.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "Logger.h"

/// The value with & < > " ' replaced by their XML entities; other bytes stay.
std::string xmlEscape(const std::string& value);

/// The enum piece of a Device start tag: empty for an empty enum id, else
/// `enum = "<id>" ` (with the blank after the closing quote).
std::string xmlEnumPiece(const std::string& enumId);

/// `<SPStatus result = "true|false" ><Message id="N" >message</Message></SPStatus>`
std::string xmlStatusElement(bool result, int messageId, const std::string& message);

/// Opens (creating or emptying) the output file when a name is given; a file
/// that cannot be opened is logged under the writer's name and the caller's
/// line, and the stream stays closed. Exceptions of the open reach the caller.
void openXMLOutputFile(std::ofstream& file, const std::string& name, const std::string& writer,
                       CLogSite site = CLogSite());

/// Sends the buffer to the open file and closes it, else to standard output,
/// and empties it; a document the file did not take whole goes to standard
/// output as well. An exception while writing is logged with exceptionText in
/// front and leaves the buffer as it was. The lines name the caller's line.
void printXMLDocument(std::ostringstream& buffer, std::ofstream& file, const std::string& writer,
                      const std::string& exceptionText, CLogSite site = CLogSite());
