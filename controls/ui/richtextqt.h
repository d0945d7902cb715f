#pragma once
// Rich text between the stored RTF and the rich-text editors' documents: fonts, sizes,
// bold, italic, underline, strike-out, colours, paragraph alignment and indents. Pictures
// embedded in the RTF are not shown by the editors and are left out when written back; a
// table row comes in as its cells' text separated by tabs.

#include <string>

class QTextDocument;

// Replaces the document's content with the RTF (or plain text) as a load: no edit, the
// undo history starts at the loaded text and the document is unmodified.
void RtfToDocument(const std::string& rtf, QTextDocument& doc);
// Replaces the document's content with the RTF (or plain text) as one edit, which an undo
// takes back whole.
void ReplaceWithRtf(const std::string& rtf, QTextDocument& doc);
// The document's content as RTF.
std::string DocumentToRtf(const QTextDocument& doc);
