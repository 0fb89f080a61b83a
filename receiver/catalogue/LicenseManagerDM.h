// Unit LicenseManagerDM: the device catalogue TLicenseManager, read from the enciphered
// file "devices.cfg", and the main window's look-ups in it (device names, configurators,
// their plug-in libraries and menu captions).
//
// The file is one DES ciphertext (ECB, no initialisation vector; nettle's DES) of an INI
// text in an 8-bit code page: one section per kind of device, read in file order; section
// names are not used, key names compare without regard to case. The file comes from
// outside and is checked before it is used; a load that fails leaves the catalogue as it
// was. Filled once on the window thread at start, only read afterwards.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarvo::receiver {

// The largest catalogue file: 1280 DES blocks.
constexpr qint64 kMaxCatalogueFileSize = 10240;
// The key existing catalogue files are enciphered with; the setting's default.
constexpr const char* kDefaultCatalogueKey = "Qm4zKp2W";
// The catalogue key setting: a string value under "\Software\Ostrel" of the current user.
constexpr const char* kCatalogueKeyValue = "CatalogueKey";

// The keys of a catalogue section that the receiver reads; others are ignored.
constexpr QLatin1String kMvtIdKey("MVT_ID");
constexpr QLatin1String kNameKey("Name");
constexpr QLatin1String kDllKey("Dll");
constexpr QLatin1String kUseConfigKey("UseConfig");
constexpr QLatin1String kMenuNameKey("MenuName");
constexpr QLatin1String kCatalogueKeys[] = {kMvtIdKey, kNameKey, kDllKey, kUseConfigKey, kMenuNameKey};

// The catalogue key of the settings file `registryFile`: the 8 one-byte characters of the
// stored value, or the default when none is stored. A stored value that cannot be a key
// is given as it is, so the load fails and says why rather than deciphering with another
// key than the one asked for.
QByteArray ReadCatalogueKey(const QString& registryFile);

// The catalogue cipher: DES in ECB mode, no initialisation vector. No value unless the key
// is 8 bytes and the text a whole number of 8-byte blocks.
std::optional<QByteArray> DecipherCatalogue(const QByteArray& key, const QByteArray& cipherText);
// The same cipher forwards, for the catalogue's writer: the text filled with zero bytes to
// whole blocks (at least one), which the reader trims away. No value unless the key is 8 bytes.
std::optional<QByteArray> EncipherCatalogue(const QByteArray& key, const QByteArray& plainText);

// Which configurator serves a kind of device ("UseConfig").
enum class TConfiguratorKind { None, BuiltIn, Plugin };

class TLicenseManager {
public:
    // DataModuleCreate: an empty catalogue and its key (8 bytes; anything else makes every
    // load fail). `codePage` decodes the deciphered text.
    explicit TLicenseManager(QByteArray key = kDefaultCatalogueKey, QByteArray codePage = "windows-1252");

    // Reads, deciphers and takes the catalogue file. False, with the path and the reason,
    // when ReadCatalogueText refuses it; the catalogue is then unchanged.
    bool LoadFromFile(const QString& path, QString* error = nullptr);
    // The deciphered text of a catalogue file, its fill trimmed away. No value, with the
    // path and the reason, when the path is no file, the file cannot be read, is empty,
    // longer than 10240 bytes or not a whole number of 8-byte blocks, the key or code page
    // is unusable, or its text is no catalogue (another key, or not enciphered): it holds
    // no device section and is not an empty catalogue either, whose lines are all blank or
    // ";" comments.
    std::optional<QString> ReadCatalogueText(const QString& path, QString* error = nullptr) const;
    // Clears the catalogue and takes these INI text lines.
    void SetCatalogueLines(const QStringList& lines);

    // GetDeviceName: the `Name` of the first section whose `MVT_ID` is the device type;
    // "Unknown" when none is.
    QString GetDeviceName(std::uint8_t deviceType) const;
    // ReadCatalogueValue: the value of `key` in the first section whose `Name` is exactly
    // `deviceName`; `defaultValue` when there is no such section or key, or no name.
    QString ReadCatalogueValue(const QString& deviceName, const QString& key, const QString& defaultValue) const;
    // "UseConfig": "1" the built-in configurator, "2" a plug-in, anything else none.
    TConfiguratorKind UseConfig(const QString& deviceName) const;
    // GetConfiguratorCaption: the caption of the object menu's configuration item: the
    // device's `MenuName`, else "Pluvane" for the built-in configurator and "Sorvane" for a
    // plug-in; "noname" for a device without a configurator.
    QString GetConfiguratorCaption(const QString& deviceName) const;
    // The `Dll` value of a device; empty when it has no plug-in.
    QString PluginFileName(const QString& deviceName) const;
    // Every `Dll` value in section order (empty ones left out), for loading the plug-ins.
    QStringList PluginFileNames() const;

    int SectionCount() const { return static_cast<int>(m_sections.size()); }

private:
    using TSection = QList<QPair<QString, QString>>; // key, value; the first of a key wins
    static QString Value(const TSection& section, const QString& key, const QString& defaultValue);
    static QList<TSection> Sections(const QStringList& lines);
    // Holds at least one key the receiver reads.
    static bool IsDeviceSection(const TSection& section);

    QByteArray m_key;
    QByteArray m_codePage;
    QList<TSection> m_sections;
};

// A `Dll` value the receiver may load: a plain file name, to be looked up in the plug-in
// folder only (no path separator, no "..", no NUL).
bool IsPlainPluginName(const QString& dllName);

// An `MVT_ID` value as a number: "0x" and hexadecimal digits, or decimal digits; any
// other text, and a number above 2^31 - 1, is 0.
std::int64_t CatalogueDeviceType(const QString& value);

} // namespace tarvo::receiver
