#include "audio/loudness_blocks.h"

#include <cmath>
#include <cstddef>

namespace {

// A block this close to a gate, as a share of the gate's energy, could be
// on either side of it in libebur128's own sums.
constexpr double GATE_DOUBT = 1e-9;

// Calls f(z) for the energy z of every block of the lists, in order.
template <class F>
void for_each_block(const std::vector<const std::vector<double> *> &steps, F &&f)
{
    for (const std::vector<double> *list : steps) {
        const std::vector<double> &s = *list;
        for (std::size_t j = 0; j + 4 <= s.size(); ++j)
            f((s[j] + s[j + 1] + s[j + 2] + s[j + 3]) / static_cast<double>(LOUDNESS_BLOCK_FRAMES));
    }
}

bool near(double z, double gate)
{
    return std::fabs(z - gate) <= GATE_DOUBT * gate;
}

} // namespace

gated_loudness integrated_loudness(const std::vector<const std::vector<double> *> &steps)
{
    // libebur128's gates, as it works them out.
    const double absolute_gate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    const double relative_gate = std::pow(10.0, -10.0 / 10.0);
    gated_loudness result;
    double relative = 0;
    std::size_t passed = 0;
    for_each_block(steps, [&](double z) {
        result.in_doubt = result.in_doubt || near(z, absolute_gate);
        if (z >= absolute_gate) {
            relative += z;
            ++passed;
        }
    });
    if (passed == 0)
        return result;
    relative /= static_cast<double>(passed);
    relative *= relative_gate;
    double gated = 0;
    passed = 0;
    for_each_block(steps, [&](double z) {
        if (z < absolute_gate)
            return;
        result.in_doubt = result.in_doubt || near(z, relative);
        if (z >= relative) {
            gated += z;
            ++passed;
        }
    });
    if (passed == 0)
        return result;
    gated /= static_cast<double>(passed);
    result.any = true;
    result.lufs = 10 * (std::log(gated) / std::log(10.0)) - 0.691;
    return result;
}
