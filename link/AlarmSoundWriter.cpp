// Writes the receiver's two alarm sounds, this project's own tones, as 16-bit mono PCM
// WAVE files into the folder given: COMSOUND.wav, three short high beeps (serial lines go
// unacknowledged), and TCPSOUND.wav, a falling two-tone call sounded twice (the monitoring
// software's TCP peer is gone). They differ in pitch and rhythm, so an operator tells them
// apart without looking. Used by the build; the files go to the installed resources.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 22050;
constexpr double kLevel = 0.5 * 32767; // half of full scale: loud, never clipped
constexpr double kRampSeconds = 0.005; // rise and fall of each tone, so it does not click

// One part of a sound: a tone of `hertz` (0: silence) lasting `seconds`.
struct TPart {
    double Hertz;
    double Seconds;
};

std::vector<std::int16_t> Render(const std::vector<TPart>& parts)
{
    std::vector<std::int16_t> samples;
    for (const TPart& part : parts) {
        const int count = static_cast<int>(std::lround(part.Seconds * kSampleRate));
        const int ramp = static_cast<int>(kRampSeconds * kSampleRate);
        for (int i = 0; i < count; ++i) {
            const double edge = std::min({1.0, double(i) / ramp, double(count - 1 - i) / ramp});
            const double wave = std::sin(2 * std::numbers::pi * part.Hertz * i / kSampleRate);
            samples.push_back(static_cast<std::int16_t>(std::lround(part.Hertz > 0 ? kLevel * edge * wave : 0)));
        }
    }
    return samples;
}

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// The canonical 44-byte RIFF/WAVE header with a PCM "fmt " chunk, then the samples.
std::string WaveFile(const std::vector<std::int16_t>& samples)
{
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    PutLittleEndian(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    PutLittleEndian(out, 16, 4);             // size of the fmt chunk
    PutLittleEndian(out, 1, 2);              // PCM
    PutLittleEndian(out, 1, 2);              // mono
    PutLittleEndian(out, kSampleRate, 4);
    PutLittleEndian(out, kSampleRate * 2, 4); // bytes per second
    PutLittleEndian(out, 2, 2);              // bytes per sample frame
    PutLittleEndian(out, 16, 2);             // bits per sample
    out += "data";
    PutLittleEndian(out, dataBytes, 4);
    for (const std::int16_t sample : samples)
        PutLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
    return out;
}

bool Write(const std::string& path, const std::vector<TPart>& parts)
{
    const std::string bytes = WaveFile(Render(parts));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER (writes COMSOUND.wav and TCPSOUND.wav there)\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const TPart beep{1320, 0.12};
    const TPart gap{0, 0.08};
    const std::vector<TPart> com = {beep, gap, beep, gap, beep, {0, 0.3}};
    const TPart high{880, 0.3};
    const TPart low{587, 0.3};
    const std::vector<TPart> tcp = {high, low, {0, 0.1}, high, low, {0, 0.2}};
    return Write(folder + "/COMSOUND.wav", com) && Write(folder + "/TCPSOUND.wav", tcp) ? 0 : 1;
}
