// Where the engine and the windows find the alarm sounds, and the two sounds the build
// ships: real PCM WAVE files of two clearly different tones.
#include "link/AlarmSoundFiles.h"

#include "tests/support/FileTestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tarvo::link {
namespace {

using testsupport::Touch;

TEST(AlarmSoundFiles, TheDataFolderComesFirstAndOnlyPlainNamesAreLookedUp)
{
    QTemporaryDir dir;
    // "Sounds" is appended to each folder, the data folder first. An empty installed path gives
    // only the data folder.
    const QStringList folders = SoundFolders(dir.filePath("data"), dir.filePath("installed"));
    ASSERT_EQ(folders, QStringList({dir.filePath("data/Sounds"), dir.filePath("installed/Sounds")}));
    EXPECT_EQ(SoundFolders("/d", {}), QStringList{"/d/Sounds"}) << "no installed resources";
    ASSERT_TRUE(Touch(dir.filePath("installed/Sounds/COMSOUND.wav")));
    ASSERT_TRUE(Touch(dir.filePath("installed/Sounds/TCPSOUND.wav")));
    ASSERT_TRUE(Touch(dir.filePath("data/Sounds/TCPSOUND.wav")));
    // folder.wav is a directory, so a match by name alone is not enough; it must be a file.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data/Sounds/folder.wav")));
    // secret.wav lies outside Sounds, so reaching it takes a "..", which is tried with both kinds
    // of separator.
    ASSERT_TRUE(Touch(dir.filePath("data/secret.wav")));

    const struct {
        const char* name;
        QString found;
    } cases[] = {
        {"COMSOUND.wav", dir.filePath("installed/Sounds/COMSOUND.wav")},
        {"TCPSOUND.wav", dir.filePath("data/Sounds/TCPSOUND.wav")}, // the operator's own stands in
        {"missing.wav", {}},
        {"folder.wav", {}},
        {"", {}},
        {"../secret.wav", {}},
        {"..\\secret.wav", {}},
        {"..", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSoundFile(folders, c.name), c.found) << c.name;

    const QString said = SoundMissingText("missing.wav", folders);
    EXPECT_TRUE(said.contains("missing.wav")) << said.toStdString();
    // The folders must be listed in search order, joined by ", then ".
    EXPECT_TRUE(said.contains(dir.filePath("data/Sounds") + ", then " + dir.filePath("installed/Sounds")))
        << said.toStdString();
    EXPECT_TRUE(said.contains("beep")) << said.toStdString();
}

// A 16-bit mono PCM WAVE file's samples; none when the file is not one.
std::optional<std::vector<std::int16_t>> ReadPcm(const QString& path, int& rate)
{
    // Accepts only the 44-byte header layout: RIFF size equal to the file size minus 8, a 16-byte
    // fmt chunk with format 1, one channel and 16 bits, then the data chunk at 36, running to the
    // end of the file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // Reads little-endian by building up from the highest byte: bytes 10 00 00 00 at offset 16
    // give 16.
    const auto u32 = [&](int at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    };
    const auto u16 = [&](int at) { return static_cast<std::uint16_t>(u32(at) & 0xFFFF); };
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt " ||
        u32(4) != static_cast<std::uint32_t>(bytes.size() - 8) || u32(16) != 16 || u16(20) != 1 || u16(22) != 1 ||
        u16(34) != 16 || bytes.mid(36, 4) != "data" || u32(40) != static_cast<std::uint32_t>(bytes.size() - 44))
        return std::nullopt;
    // rate is written before the byte-rate check, so the caller's rate is set even when the file
    // is refused.
    rate = static_cast<int>(u32(24));
    // One 16-bit channel needs a byte rate of twice the sample rate and a block of 2 bytes.
    if (u32(28) != static_cast<std::uint32_t>(rate * 2) || u16(32) != 2)
        return std::nullopt;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size() - 44) / 2);
    // Copies the samples in host byte order, which matches the file on a little-endian machine.
    std::memcpy(samples.data(), bytes.constData() + 44, samples.size() * 2);
    return samples;
}

// The pitch of the sounding parts, from their zero crossings.
double Pitch(const std::vector<std::int16_t>& samples, int rate)
{
    // Counts only sample pairs where either side is above 200 in magnitude, so silent gaps do not
    // lower the pitch. There are two sign changes per period, so a 1000 Hz tone at 8000 Hz gives 2
    // crossings per 8 pairs, and 2 / 2 × 8000 / 8 = 1000. Nothing sounding gives 0.
    int crossings = 0;
    int sounding = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > 200 || std::abs(samples[i - 1]) > 200) {
            ++sounding;
            crossings += (samples[i - 1] < 0) != (samples[i] < 0);
        }
    }
    return sounding == 0 ? 0 : crossings / 2.0 * rate / sounding;
}

TEST(AlarmSoundFiles, TheShippedSoundsAreTwoClearlyDifferentTones)
{
    const QString folder = QStringLiteral(TARVO_TEST_SOUNDS_DIR);
    double pitch[2] = {};
    double seconds[2] = {};
    int i = 0;
    for (const char* name : {"COMSOUND.wav", "TCPSOUND.wav"}) {
        int rate = 0;
        const auto samples = ReadPcm(folder + '/' + name, rate);
        ASSERT_TRUE(samples) << name << " is a 16-bit mono PCM WAVE file";
        ASSERT_GE(rate, 8000) << name;
        seconds[i] = double(samples->size()) / rate;
        EXPECT_GE(seconds[i], 0.5) << name;
        EXPECT_LE(seconds[i], 3.0) << name << ": an alarm that repeats every few seconds stays short";
        int peak = 0;
        for (const std::int16_t s : *samples)
            peak = std::max(peak, std::abs(int{s}));
        EXPECT_GT(peak, 32767 / 4) << name << " is loud enough";
        pitch[i++] = Pitch(*samples, rate);
    }
    // Each pitch must lie within 60 Hz of its target, and the durations must differ by more than
    // 0.3 s.
    EXPECT_NEAR(pitch[0], 1320, 60) << "the serial alarm: high beeps";
    EXPECT_NEAR(pitch[1], 733, 60) << "the TCP alarm: a falling two-tone call";
    EXPECT_GT(std::abs(seconds[0] - seconds[1]), 0.3) << "and a rhythm of its own";
}

} // namespace
} // namespace tarvo::link
