// Catalogue files as the maker's tool writes them: an INI text in windows-1252, padded
// with zero bytes to whole blocks and enciphered with DES in ECB mode. The cipher is
// nettle's, called here on its own, so the receiver's reading is checked against it.
#pragma once

#include "receiver/catalogue/LicenseManagerDM.h"

#include "tests/support/FileTestUtil.h"

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

#include <nettle/des.h>

namespace tarvo::receiver::testsupport {

inline QByteArray EncipherCatalogue(const QByteArray& plainText, const QByteArray& key = kDefaultCatalogueKey)
{
    QByteArray padded = plainText;
    while (padded.size() % DES_BLOCK_SIZE != 0)
        padded += '\0';
    des_ctx context;
    des_set_key(&context, reinterpret_cast<const std::uint8_t*>(key.constData()));
    QByteArray cipherText(padded.size(), Qt::Uninitialized);
    des_encrypt(&context, static_cast<std::size_t>(padded.size()), reinterpret_cast<std::uint8_t*>(cipherText.data()),
                reinterpret_cast<const std::uint8_t*>(padded.constData()));
    return cipherText;
}

inline QByteArray CatalogueText(const QString& text)
{
    QStringEncoder encoder("windows-1252");
    return encoder.encode(text);
}

// Writes the catalogue file `path` with the text, enciphered with `key`.
inline void WriteCatalogue(const QString& path, const QString& text, const QByteArray& key = kDefaultCatalogueKey)
{
    tarvo::testsupport::WriteBytes(path, EncipherCatalogue(CatalogueText(text), key));
}

// Writes the catalogue file `path` naming two configurator plug-ins that no plug-in folder
// holds: a start says so in one box each, one after the other.
inline void WriteCatalogueOfAbsentPlugins(const QString& path)
{
    WriteCatalogue(path, "[A]\r\nMVT_ID=5\r\nName=Z5\r\nUseConfig=2\r\nDll=Absent1.dll\r\n"
                         "[B]\r\nMVT_ID=6\r\nName=Z6\r\nUseConfig=2\r\nDll=Absent2.dll\r\n");
}

} // namespace tarvo::receiver::testsupport
