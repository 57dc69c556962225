#include "app/foundation/numeric_compare.h"

namespace kn {
namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::strong_ordering compareNumeric(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ai = i, bj = j;
            while (ai < a.size() && isDigit(a[ai])) ++ai;
            while (bj < b.size() && isDigit(b[bj])) ++bj;
            std::string_view ra = a.substr(i, ai - i), rb = b.substr(j, bj - j);
            // Leading zeros do not change a number's value; then the longer run is the larger number.
            while (ra.size() > 1 && ra.front() == '0') ra.remove_prefix(1);
            while (rb.size() > 1 && rb.front() == '0') rb.remove_prefix(1);
            if (ra.size() != rb.size()) return ra.size() <=> rb.size();
            if (auto c = ra.compare(rb); c != 0) return c <=> 0;
            i = ai;
            j = bj;
            continue;
        }
        auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca <=> cb;
        ++i;
        ++j;
    }
    return (a.size() - i) <=> (b.size() - j);
}

}  // namespace kn
