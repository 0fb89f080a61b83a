// The device catalogue's writer: the plain INI text of a catalogue, checked line by line
// against the way the receiver reads it (LicenseManagerDM), enciphered into "devices.cfg"
// with the reader's own cipher; and that text again from a catalogue file.
//
// The text is UTF-8 (a byte order mark is skipped), lines end in LF or CR LF; the file
// holds it in the catalogue's code page with CR LF line ends. Whatever the receiver would
// read otherwise than it is written, or not at all, refuses the text: an entry it could
// never find (no Name, no MVT_ID, a second one with the same name or type byte), a value
// it reads as another (a type byte it takes for 0, a UseConfig it takes for none), a
// plug-in name it refuses to load, a line it skips. A key the receiver does not read is
// only warned of: other keys are allowed in a catalogue.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarvo::receiver {

struct TCatalogueNote {
    int Line = 0; // 1 for the text's first line; 0 for the text as a whole
    QString Text;
};

struct TCatalogueEncoding {
    QByteArray File;                // the catalogue file; empty when the text is refused
    QList<TCatalogueNote> Errors;   // why it is refused, in line order
    QList<TCatalogueNote> Warnings; // what the receiver will not read; the file is written all the same
};

// The catalogue file of `text` enciphered with `key` (8 bytes), in `codePage`.
TCatalogueEncoding EncodeCatalogue(const QByteArray& text, const QByteArray& key,
                                   const QByteArray& codePage = "windows-1252");

// A deciphered catalogue text (TLicenseManager::ReadCatalogueText) as the plain text
// EncodeCatalogue takes: UTF-8, LF line ends, a line end after the last line.
QByteArray CatalogueTextForPeople(const QString& text);

} // namespace tarvo::receiver
