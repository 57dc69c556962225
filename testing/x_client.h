#pragma once
// A small X client for tests: windows with known pixels, pointer moves through XTest, cursor shapes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kn::testing {

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return c_ != nullptr; }
    // A mapped override-redirect window filled with pixel(x, y) → 0xRRGGBB; answers its ID.
    std::uint32_t window(int x, int y, int width, int height, const std::function<std::uint32_t(int, int)>& pixel);
    // Draws the window's pixels again (as a client does on Expose).
    void paint(std::uint32_t window, int width, int height, const std::function<std::uint32_t(int, int)>& pixel);
    // Fills part of a window with one colour.
    void fill(std::uint32_t window, int x, int y, int width, int height, std::uint32_t rgb);
    void raise(std::uint32_t window);
    void unmap(std::uint32_t window);
    // Moves the pointer through XTest (as a device would).
    void fakeMotion(int x, int y);
    // Moves the pointer with WarpPointer.
    void warp(int x, int y);
    // Sets the root window's cursor to a glyph of the standard cursor font.
    void setCursorGlyph(int glyph);
    // Sets a property of the root window to the bytes (format 8, type CARDINAL).
    void setRootProperty(const std::string& name, const std::vector<std::uint8_t>& bytes);
    // Waits until the server has handled everything sent so far.
    void sync();

private:
    void* c_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t gc_ = 0;
};

}  // namespace kn::testing
