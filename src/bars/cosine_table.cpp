#include "bars/bars.h"

namespace zuv {

namespace {

// cos(2 pi i / n) in double precision, evaluated by the compiler only: the
// table is data in the program, with no floating point at run time.
consteval double cos_of_turn_fraction(int i, int n) {
    constexpr double pi = 3.14159265358979323846264338327950288;
    double x = 2 * pi * (i % n) / n;
    if (x > pi) x = 2 * pi - x;
    double sign = 1;
    if (x > pi / 2) {
        x = pi - x;
        sign = -1;
    }
    double term = 1, sum = 1;
    for (int k = 1; k < 30; ++k) {
        term *= -x * x / ((2 * k - 1) * (2 * k));
        sum += term;
    }
    return sign * sum;
}

consteval std::array<std::int16_t, 1024> make_cosine_table() {
    std::array<std::int16_t, 1024> table{};
    for (int i = 0; i < 1024; ++i) {
        const double v = 32767.0 * cos_of_turn_fraction(i, 1024);
        const long rounded = v >= 0 ? long(v + 0.5) : -long(-v + 0.5);
        table[i] = std::int16_t(rounded);
    }
    return table;
}

}  // namespace

constexpr std::array<std::int16_t, 1024> cosine_table = make_cosine_table();

}  // namespace zuv
