/*
 * Supplies the toolkit tests with seeded random inputs and with reference results from an external
 * Python script. computeReferences exchanges data with the script through files in a temporary
 * folder: inputs and a case list go out, one output file per case comes back. Problems are
 * recorded as test failures and answered with an empty map, so callers should check the size
 * before looking up a case. The random generators depend only on their arguments, which keeps a
 * failing case repeatable.
 */
#include "ToolkitTestSupport.h"

#include "cpr/Bwlabeln.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace toolkittest {

namespace {

bool writeFile(const QString& path, const Bytes& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}

} // namespace

std::map<std::string, QByteArray> computeReferences(const std::vector<ReferenceCase>& cases)
{
    // Removed with its contents on every return, so the outputs are read into memory before that.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        ADD_FAILURE() << "no temporary folder";
        return {};
    }
    QByteArray list;
    for (const ReferenceCase& c : cases) {
        const QString base = folder.filePath(QString::fromStdString(c.name));
        // The case name is the file name as well as the key of the result, so names must be unique
        // within one call.
        if (!writeFile(base + ".in", c.input) || (!c.element.empty() && !writeFile(base + ".el", c.element))) {
            ADD_FAILURE() << "cannot write the input of " << c.name;
            return {};
        }
        list += QString::asprintf("%s %s %d %d %d %d\n", c.name.c_str(), c.operation.c_str(), c.width, c.height,
                                  c.depth, c.parameter)
                    .toUtf8();
    }
    QFile listFile(folder.filePath("cases.txt"));
    if (!listFile.open(QIODevice::WriteOnly) || listFile.write(list) != list.size()) {
        ADD_FAILURE() << "cannot write the case list";
        return {};
    }
    // Closing flushes the buffered list to disk before the script starts.
    listFile.close();
    QProcess python;
    python.start("/usr/bin/python3", {TOOLKIT_REFERENCE_SCRIPT, folder.path()});
    // Waits up to 120 seconds. A crash and a nonzero exit code are tested separately, as the exit
    // code is only valid after a normal exit.
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        ADD_FAILURE() << "reference script failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    std::map<std::string, QByteArray> outputs;
    for (const ReferenceCase& c : cases) {
        QFile out(folder.filePath(QString::fromStdString(c.name + ".out")));
        if (!out.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "no reference output for " << c.name;
            return {};
        }
        outputs[c.name] = out.readAll();
    }
    return outputs;
}

Bytes randomBytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    // Drawn as int and narrowed, because the standard does not allow 8-bit types for this
    // distribution.
    std::uniform_int_distribution<int> value(0, 255);
    Bytes bytes(count);
    for (auto& b : bytes)
        b = std::uint8_t(value(rng));
    return bytes;
}

Bytes randomMask(std::size_t count, double density, std::uint32_t seed, std::uint8_t value)
{
    std::mt19937 rng(seed);
    std::bernoulli_distribution set(density);
    Bytes mask(count);
    for (auto& b : mask)
        b = set(rng) ? value : 0;
    return mask;
}

Bytes randomBlobs(int width, int height, int depth, double fill, int maxRadius, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> px(0, width - 1), py(0, height - 1), pz(0, depth - 1), pr(1, maxRadius);
    Bytes mask(std::size_t(width) * height * depth, 0);
    std::size_t set = 0;
    // Rounded down: 48 x 40 x 36 voxels with fill 0.08 give 5529. The fill must not exceed 1, or
    // the loop could never reach the target, and the last ball may overshoot it.
    const auto target = std::size_t(fill * double(mask.size()));
    while (set < target) {
        const int cx = px(rng), cy = py(rng), cz = pz(rng), r = pr(rng);
        // Balls are clipped at the volume border, so their centres may lie on any voxel.
        for (int z = std::max(0, cz - r); z <= std::min(depth - 1, cz + r); ++z)
            for (int y = std::max(0, cy - r); y <= std::min(height - 1, cy + r); ++y)
                for (int x = std::max(0, cx - r); x <= std::min(width - 1, cx + r); ++x) {
                    const int dx = x - cx, dy = y - cy, dz = z - cz;
                    auto& v = mask[std::size_t(x) + std::size_t(width) * (std::size_t(y) + std::size_t(height) * z)];
                    // Only newly set voxels count, so overlapping balls do not reach the target
                    // early.
                    if (dx * dx + dy * dy + dz * dz <= r * r && !v) {
                        v = 1;
                        ++set;
                    }
                }
    }
    return mask;
}

std::uint32_t componentCount(const Bytes& mask, int width, int height, int depth)
{
    std::vector<std::uint32_t> labels(mask.size());
    std::uint32_t count = 0;
    Bwlabeln labelling;
    // A refused labelling fails the calling test without stopping it, and count is still returned.
    EXPECT_TRUE(labelling.OperateBwlabel(mask.data(), labels.data(), width, height, depth, count));
    return count;
}

} // namespace toolkittest
