#pragma once
// CRT controllers: the 6845 variants fitted to the CPC (type 0 HD6845S/UM6845, type 1 UM6845R,
// type 2 MC6845) and the CRT controller inside the Plus range's ASIC (types 3 and 4), each
// behind one interface. Clocked once per microsecond: beginCycle at phase 0, tick at phase 8.
#include <cstddef>
#include <cstdint>
#include <vector>

class CRTC {
public:
    virtual ~CRTC() = default;
    virtual void reset() = 0;
    // One character clock (phase 8 of the microsecond).
    virtual void tick() = 0;
    // First half of the character clock (phase 0).
    virtual void beginCycle() = 0;
    // function = port address bits 9-8 (0 to 3).
    virtual uint8_t readPort(uint8_t function) = 0;
    virtual void writePort(uint8_t function, uint8_t value) = 0;
    // Appends the state block (13 bytes; 25 for type 2).
    virtual void saveState(std::vector<uint8_t>& out) const;
    // Reads the block back from at most `available` bytes and moves `cursor` past it, flags
    // as 0 or 1 and counters and addresses at their widths, so no byte gives a state the
    // controller cannot reach. Returns false and changes nothing (cursor included) when the
    // bytes are too few.
    virtual bool loadState(const uint8_t*& cursor, size_t available);

    // Stores `value` into the register selected by the low 5 bits of selectedRegister.
    void writeRegister(uint8_t value);
    uint16_t startAddress() const { return uint16_t(r12 * 256 + r13); }

    uint8_t selectedRegister = 0; // stored whole; low 5 bits select R0-R31
    uint8_t hsync = 0;
    uint8_t vsync = 0;
    uint8_t displayDisabled = 0; // 1 = border
    uint8_t hDisplay = 1;
    uint8_t vDisplay = 1;
    uint16_t ma = 0x3000;         // memory address, 14 bits
    uint8_t c0 = 0;               // character counter
    uint8_t c4 = 0;               // row counter, 7 bits
    uint8_t c9 = 0;               // raster address, 5 bits
    uint8_t hsyncCounter = 0;     // 4 bits
    uint8_t vsyncCounter = 0;     // 4 bits
    uint8_t adjustCounter = 0;    // vertical adjust lines, 5 bits (types 1 and 2)
    uint8_t r0 = 63;              // horizontal total
    uint8_t r1 = 40;              // horizontal displayed
    uint8_t r2 = 46;              // HSYNC position
    uint8_t hsyncWidth = 14;      // R3 low nibble
    uint8_t vsyncWidth = 8;       // R3 high nibble
    uint8_t r4 = 38;              // vertical total
    uint8_t r5 = 0;               // vertical total adjust
    uint8_t r6 = 25;              // vertical displayed
    uint8_t r7 = 30;              // VSYNC position
    uint8_t r8 = 0;               // interlace and skew
    uint8_t r9 = 7;               // maximum raster address
    uint8_t r14 = 0;              // cursor address high
    uint8_t r15 = 0;              // cursor address low
    uint8_t r13 = 0;              // start address low
    uint8_t r12 = 0x30;           // start address high
    uint16_t lineCounter = 0;     // scan lines since the frame start
    uint16_t rowStartMa = 0x3000; // address latched for the next line
    uint8_t inVerticalAdjust = 0;
    uint8_t lastLineOfRow = 0; // c9 = R9 (types 0 and 2)
    uint8_t lastRow = 0;       // c4 = R4 (types 0 and 2)

protected:
    // The reset values common to every model.
    void resetCommon();
    // Register store of writeRegister, without the model's own side effects.
    void storeRegister(uint8_t reg, uint8_t value);
    // VSYNC length of types 1 and 2, whatever R3 holds.
    static constexpr uint8_t fixedVsyncLines = 16;

    // Line start: c0 and ma back to the row's start and the line counted (a frame start in
    // the same line end sets lineCounter back to 0).
    void startLine() {
        c0 = 0;
        ma = rowStartMa;
        ++lineCounter;
    }
    // hDisplay on again at a line start (types 0, 1 and ASIC); with R1 = 0 it stays off.
    void startLineDisplay() {
        if (r1 != 0) hDisplay = 1;
    }
    // hDisplay off; on the row's last line the next row's start address is taken.
    void latchRow() {
        hDisplay = 0;
        if (c9 == r9) rowStartMa = ma;
    }
    // Frame start common to every model (counters and start address).
    void startFrame() {
        c4 = 0;
        vDisplay = r6 != 0;
        rowStartMa = ma = startAddress();
        lineCounter = 0;
    }
    // One line of vertical adjust counted in c9 (type 0 and ASIC). True when it was the last:
    // c9 is then 0 and the adjust over.
    bool countAdjustLineInC9() {
        const uint8_t next = (c9 + 1) & 0x1F;
        if (next != r5) {
            c9 = next;
            return false;
        }
        c9 = 0;
        inVerticalAdjust = 0;
        return true;
    }
    // One line of vertical adjust counted in adjustCounter while c9 and c4 go on with the R9
    // wrap (types 1 and 2). True when it was the last: c9 is then 0 and the adjust over.
    bool countAdjustLine() {
        adjustCounter = (adjustCounter + 1) & 0x1F;
        if (c9 == r9) {
            c4 = (c4 + 1) & 0x7F;
            c9 = 0;
        } else {
            c9 = (c9 + 1) & 0x1F;
        }
        if (adjustCounter != r5) return false;
        c9 = 0;
        inVerticalAdjust = 0;
        return true;
    }
    // One line of a running VSYNC counted; it ends after `widthLines` (16 when 0). True when
    // it ended.
    bool countVsyncLine(uint8_t widthLines) {
        vsyncCounter = (vsyncCounter + 1) & 15;
        if (vsyncCounter != (widthLines & 15)) return false;
        vsync = 0;
        vsyncCounter = 0;
        return true;
    }
    void startVsync() {
        vsync = 1;
        vsyncCounter = 0;
    }
    // HSYNC start of types 0 and 1, counted from 0 in the same character; width 0 gives none.
    void startHsync() {
        hsyncCounter = 0;
        hsync = hsyncWidth != 0;
    }
    // HSYNC start of type 2 and ASIC on `line`, its first character counted at once, so width 0
    // runs 16 characters.
    void startCountedHsync(uint8_t& line) {
        line = 1;
        hsyncCounter = 1;
    }
    // One character of the HSYNC running on `line`: it ends once hsyncCounter has reached the
    // width, else the character is counted.
    void countHsync(uint8_t& line) {
        if (hsyncCounter == hsyncWidth)
            line = 0;
        else
            hsyncCounter = (hsyncCounter + 1) & 15;
    }
    // Border in the line's last character, and in the first of the frame with R6 = 0 (phase 0
    // of types 0 and 2).
    void blankAtLineEnd() {
        if (c0 == r0 || (r6 == 0 && c4 == 0 && c9 == 0)) displayDisabled = 1;
    }
    // vDisplay of types 0 and 2: off at row R6, on in the frame's first character with R6 = 0.
    void updateVDisplay() {
        if (r6 == 0 && c4 == 0 && c9 == 0)
            vDisplay = 1;
        else if (vDisplay && c4 == r6)
            vDisplay = 0;
    }
    // displayDisabled straight from the enables (types 1 and 2, no skew).
    void applyDisplayEnable() { displayDisabled = hDisplay ? uint8_t(1 - vDisplay) : 1; }
    // displayDisabled from the display-enable delay line (R8 bits 4-5) of types 0 and ASIC.
    void applySkew(uint8_t& delay1, uint8_t& delay2);
};

class CRTC0 final : public CRTC {
public:
    void reset() override;
    void tick() override;
    void beginCycle() override;
    uint8_t readPort(uint8_t function) override;
    void writePort(uint8_t function, uint8_t value) override;

    uint8_t adjustPending = 0; // last line of the last row seen with R5 not 0
    uint8_t vsyncDone = 0;     // VSYNC already started in this frame
    uint8_t vsyncMidLine = 0;  // VSYNC started with c0 not 0
    uint8_t r7Suppress = 0;    // VSYNC start suppressed for the rest of the row by an R7 write
    uint8_t skewDelay1 = 0;
    uint8_t skewDelay2 = 0;
    uint8_t r0OneFrameEnd = 0; // with R0 = 1: the next line end starts a new frame

private:
    void newFrame();
    void lineEnd();
};

class CRTC1 final : public CRTC {
public:
    void reset() override;
    void tick() override;
    void beginCycle() override {}
    uint8_t readPort(uint8_t function) override;
    void writePort(uint8_t function, uint8_t value) override;

    uint8_t vBlankStatus = 0; // bit 5 of the status register
    uint8_t vsyncDone = 0;

private:
    void newFrame();
    void lineEnd();
};

class CRTC2 final : public CRTC {
public:
    void reset() override;
    void tick() override;
    void beginCycle() override;
    uint8_t readPort(uint8_t function) override;
    void writePort(uint8_t function, uint8_t value) override;
    void saveState(std::vector<uint8_t>& out) const override;
    bool loadState(const uint8_t*& cursor, size_t available) override;

    uint8_t frameEndNext = 0; // the next line end ends the last row
    uint8_t adjustMark = 0;
    uint8_t c4Overflow = 0;
    uint8_t vsyncDone = 0;
    uint8_t vsyncSuppressed = 0; // this frame's VSYNC period runs without the VSYNC output

private:
    void newFrame(uint8_t f);
    void lineEnd(uint8_t h);
    void startLineDisplayOutsideHsync();
};

class CRTCASIC final : public CRTC {
public:
    void reset() override;
    void tick() override;
    void beginCycle() override;
    uint8_t readPort(uint8_t function) override;
    void writePort(uint8_t function, uint8_t value) override;

    uint8_t status1() const;
    uint8_t status2() const;

    uint8_t skewDelay1 = 0;
    uint8_t skewDelay2 = 0;
    uint8_t hsyncInternal = 0; // HSYNC before its one-character delay
    uint8_t hsyncDelayed = 0;
    uint8_t frameCounter = 0; // frames started, wrapping at 256
    uint8_t writeWindow = 0;  // register writes are held (first half of the microsecond)
    uint8_t pendingWrite = 0;
    uint8_t pendingArmed = 0;
    uint8_t pendingFunction = 0;
    uint8_t pendingValue = 0;

private:
    void applyWrite(uint8_t function, uint8_t value);
    void lineEnd();
};

// The one instance of each model; currentCrtc points at the active one (initially crtc0).
extern CRTC0 crtc0;
extern CRTC1 crtc1;
extern CRTC2 crtc2;
extern CRTCASIC crtcAsic;
extern CRTC* currentCrtc;
extern int crtcType; // 0 to 4, as last selected

// After loadState of a 13-byte block (types 0, 1 and the ASIC), which leaves out the row
// start, the line count, the vertical-adjust state and the model's own fields: works out
// what the registers and counters tell of them. Left as the reset made them: type 0's
// mid-line VSYNC start and R0 = 1 frame end, the ASIC's frame counter and adjust state.
void deriveUnsavedCrtcState();

// 1 selects type 1, 2 type 2, 3 and 4 the ASIC, anything else type 0 (stored as 0).
// Does not reset the controller; call with the emulator thread stopped.
void selectCrtcType(int type);
