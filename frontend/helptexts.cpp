// The two HTML texts of the Help menu.
#include "frontend/datafolder.h"
#include "frontend/helpdialogs.h"

#include <QDir>

namespace {

// The path goes into HTML, so it is escaped, and that comes last, once the separators are in
// place: a folder named "A&B" turns into "A&amp;B" and is displayed as "A&B" again. Without it a &
// or < in a user's path could garble the text around it. The path is worked out anew on each call
// and is only text: nothing here creates the folder or checks that it exists, which is left to
// prepareDataFolder.
QString binFolder() { return QDir::toNativeSeparators(dataFolderPath() + QStringLiteral("/BIN")).toHtmlEscaped(); }

// A template, not finished HTML: %1, in the entry for WRITE "file", is replaced by the BIN folder.
// A percent sign followed by a digit anywhere else would be taken for a marker too. The raw string
// ends only at its closing bracket, the word html and a quote, so quotes and brackets need no
// escapes, but HTML rules still hold: &amp;4000 is shown as &4000, and a bare < would start a tag.
// Line breaks count as spaces except inside pre, where they and the indentation are shown as
// typed.
const char directivesHtml[] = R"html(<html><head><style>
body { font-family: sans-serif; }
h2 { margin-top: 18px; margin-bottom: 4px; }
.k { font-family: monospace; font-weight: bold; }
.d { margin-left: 24px; }
code, pre { font-family: monospace; }
.note { color: #888; }
</style></head><body>
<p>Directives, mnemonics and symbols are case-insensitive. Numbers can be written as
<code>DB 123, &amp;FF, $FF, #FF, 0xFF, 0FFh, &amp;X1010</code>; a hexadecimal number with a
trailing h must begin with a digit, or it is read as a name.</p>

<h2>Origin and program counter</h2>
<p class="k">ORG addr [, writeAddr]</p>
<p class="d">Sets the program counter. With a second address the bytes are stored from there
while the labels take the first: <code>ORG &amp;4000</code>. In expressions $ stands for the program
counter: <code>DW $</code></p>
<p class="k">ALIGN n</p>
<p class="d">Emits zero bytes until the program counter is a multiple of n: <code>ALIGN 256</code></p>
<p class="k">LIMIT addr</p>
<p class="d">Any byte emitted above addr is an error: <code>LIMIT &amp;BFFF</code></p>

<h2>Symbol assignment</h2>
<p class="k">name EQU expr</p>
<p class="d">Defines a constant once: <code>screen EQU &amp;C000</code></p>
<p class="k">name = expr</p>
<p class="d">The same as EQU: <code>width = 80</code></p>
<p class="k">LET name = expr</p>
<p class="d">Assigns again without a duplicate error, the way to count in a loop:
<code>LET count = 0</code></p>

<h2>Data emission</h2>
<p class="k">DB v1 [, v2, ...]</p>
<p class="d">Bytes and strings; aliases DEFB, DM, DEFM, TEXT and BYTE:
<code>DB "Hello", 13, 10, 0</code></p>
<p class="k">DW v1 [, v2, ...]</p>
<p class="d">16-bit words, low byte first; aliases DEFW and WORD: <code>DW &amp;BB5A, 0</code></p>
<p class="k">DS count [, fill]</p>
<p class="d">count bytes of fill (0 when not given); aliases DEFS and RMEM: <code>DS 16, &amp;FF</code></p>
<p class="k">STR v1 [, v2, ...]</p>
<p class="d">Like DB, with bit 7 set on the last byte, as ROM name tables want it:
<code>STR "BELVORA"</code></p>
<p class="k">BRK</p>
<p class="d">Emits &amp;F7 (RST 30), the debugger's break: <code>BRK</code></p>

<h2>File I/O</h2>
<p class="k">READ "file"</p>
<p class="d">Assembles another source file in place, nested up to depth 32. A relative name is looked
for next to the file that reads it, then next to the edited file: <code>READ "macros.asm"</code></p>
<p class="k">INCBIN "file" [, offset [, size [, offsetHigh]]]</p>
<p class="d">Emits the bytes of a file, from offsetHigh &times; 65536 + offset on:
<code>INCBIN "font.bin", 0, 768</code></p>

<h2>Output targets</h2>
<p>The bytes emitted go to the selected target until another WRITE, CLOSE or SAVE.</p>
<p class="k">WRITE "file"</p>
<p class="d">A host file, written whole. A relative name is taken from the edited file's folder,
or for an untitled text from the data folder's BIN folder (%1): <code>WRITE "game.bin"</code></p>
<p class="k">WRITE DIRECT "file" [, exec]</p>
<p class="d">An AMSDOS file on the disc in drive A, with its execution address:
<code>WRITE DIRECT "GAME.BIN", &amp;4000</code></p>
<p class="k">WRITE DIRECT SECTORS "ranges"</p>
<p class="d">Raw sectors, tracks in decimal and sector IDs in hex, drive A unless B: is given:
<code>WRITE DIRECT SECTORS "A:0:C1-C9 1:C1-C9"</code></p>
<p class="k">WRITE DIRECT lower [, upper [, bank]]</p>
<p class="d">Emulated memory as the Z80 would see it with the lower ROM (-1 off, 0 on), an upper ROM
(-1 none, 0-15, or &amp;80-&amp;9F for a cartridge block) and a RAM configuration (&amp;C0-&amp;C7):
<code>WRITE DIRECT -1, -1, &amp;C4</code></p>
<p class="k">CLOSE</p>
<p class="d">Back to emulated memory as mapped by default: <code>CLOSE</code></p>
<p class="k">SAVE [DIRECT] "file", addr, size [, addr, size]... [, exec]</p>
<p class="d">After the code is placed, writes memory ranges to a host file (relative names as for
WRITE), or with DIRECT to an AMSDOS file in drive A: <code>SAVE "screen.bin", &amp;C000, &amp;4000</code></p>
<p class="k">RUN addr [, breakpoint]</p>
<p class="d">Starts the program at addr once it is placed, optionally with a breakpoint:
<code>RUN &amp;4000</code>. It is called from the machine's code once that is back from its
interrupt handling; a program that returns goes back there, so it keeps the registers it
changes.</p>

<h2>Conditional assembly</h2>
<p class="k">IF expr ... ENDIF</p>
<p class="d">Assembles the lines up to ENDIF only when expr is not zero.</p>
<pre>debug EQU 1
IF debug
  BRK
ENDIF</pre>
<p class="k">IFNOT expr ... ENDIF</p>
<p class="d">Only when expr is zero.</p>
<p class="k">IFDEF name / IFNDEF name</p>
<p class="d">Only when the symbol is (or is not) defined.</p>
<p class="k">ELSEIF expr / ELSE</p>
<p class="d">Further branches of an IF chain.</p>
<pre>IFNDEF model
model = 6128
ENDIF
IF model == 464
  DB 1
ELSEIF model == 664
  DB 2
ELSE
  DB 3
ENDIF</pre>

<h2>Loops</h2>
<p class="k">REPEAT count ... REND</p>
<p class="d">The lines count times over.</p>
<pre>REPEAT 8
  NOP
REND</pre>
<p class="k">WHILE expr ... WEND</p>
<p class="d">The lines while expr is not zero. Labels beginning with @ are made unique in each
iteration.</p>
<pre>n = 3
WHILE n &gt; 0
@wait: DJNZ @wait
  LET n = n - 1
WEND</pre>

<h2>Macros</h2>
<p class="k">MACRO name [p1, p2, ...] ... MEND</p>
<p class="d">Defines a macro before its first use; ENDM is accepted as well as MEND. A parameter
replaces every word of its name in the body, register names included, so give parameters names
of their own.</p>
<pre>MACRO border colour
  LD B, colour
  LD C, colour
  CALL &amp;BC38
MEND
  border 0</pre>

<h2>Diagnostics &amp; control</h2>
<p class="k">ASSERT expr</p>
<p class="d">An error when expr is zero: <code>ASSERT $ &lt; &amp;C000</code></p>
<p class="k">PRINT v1 [, v2, ...]</p>
<p class="d">Texts and values in the output pane; $name and &amp;name in a text give a symbol in hex
and in decimal: <code>PRINT "Code ends at", $</code></p>
<p class="k">CODE / NOCODE</p>
<p class="d">NOCODE counts the bytes without storing them, CODE stores them again.</p>
<p class="k">END / STOP</p>
<p class="d">END ends the assembly there; STOP ends it with an error.</p>
<p class="k">LIST / NOLIST</p>
<p class="d">Accepted and ignored.</p>

<p class="note">CHARSET, CHECKSUM, RELOCATE_START, RELOCATE_END and RELOCATE_TABLE are accepted but
not implemented: they are ignored with an information message.</p>
</body></html>
)html";

// A template like directivesHtml, with its %1 in the entry about F6; the same rules for percent
// signs, & and < apply. The keys are written out by hand and repeat rows of mainWindowRows in
// helpdialogs.cpp, such as F8 for pause, F12 for reset and Ctrl+0 to Ctrl+5 for persistence, so a
// changed shortcut has to be changed in both places. The remark on the BIN folder likewise repeats
// what the WRITE entry says about relative names, and the two must agree. Menu paths use &gt; for
// the arrow between menu and item.
const char quickStartHtmlText[] = R"html(<html><head><style>
body { font-family: sans-serif; }
h2 { margin-top: 18px; margin-bottom: 4px; }
.k { font-family: monospace; font-weight: bold; }
.d { margin-left: 24px; }
code { font-family: monospace; }
li { margin-bottom: 4px; }
</style></head><body>
<h2>Loading media</h2>
<ul>
<li>Drop a tape, disc or cartridge file (or a ZIP holding one) on its slot in the status
bar.</li>
<li>Or use the menus: <b>F1</b> inserts a tape, <b>F2</b> a disc in drive A, <b>F3</b> a
cartridge.</li>
</ul>
<h2>Booting a program</h2>
<ul>
<li>Tape: type <code>RUN"</code> and press Enter (on a 664 or 6128 type <code>|TAPE</code>
first); the tape plays while the machine runs its motor.</li>
<li>Disc: type <code>CAT</code> to see the files, then <code>RUN"name</code>. Many discs start
with <code>|CPM</code>.</li>
<li>Cartridge: it starts by itself; inserting one resets the machine.</li>
</ul>
<h2>Playing</h2>
<ul>
<li><b>F10</b> turns joystick emulation on and off; Input &gt; Joystick keys chooses the keys.</li>
<li>The keyboard is mapped by position, as on the machine's own keyboard. With Input &gt; Right
shift as \ the right Shift key types the backslash.</li>
<li><b>F8</b> pauses and resumes, <b>F12</b> resets.</li>
</ul>
<h2>Display &amp; speed</h2>
<ul>
<li><b>F11</b> full screen, <b>Ctrl+F11</b> smooth scaling.</li>
<li>Screen &gt; Model picks the monitor: green, two colour models, or white.</li>
<li><b>Ctrl+0</b> to <b>Ctrl+5</b> set the phosphor persistence.</li>
<li><b>F9</b> runs as fast as the computer can.</li>
</ul>
<h2>Tools</h2>
<ul>
<li>Screen &gt; Adjust... sets the monitor's vertical and horizontal hold.</li>
<li><b>F5</b> stops the machine in the debugger: registers, memory, breakpoints, stepping.</li>
<li><b>F6</b> opens the assembler. It assembles straight into the running machine, and can write
into a mounted DSK image or to host files, which land in the data folder's BIN folder
(%1) unless the source file is saved elsewhere.</li>
</ul>
<p>Help &gt; Shortcuts... lists every key.</p>
</body></html>
)html";

} // namespace

// Decoded as UTF-8 first, then arg puts the folder in: with a data folder of /data the WRITE entry
// reads "(/data/BIN)". The inserted path is not searched for markers, so a percent sign in a
// folder name survives. That holds for this single call only: a second arg chained after it would
// search the path as well, so further values belong in the same call. If the %1 were dropped from
// the text, arg would log a warning and return the text without the path.
QString assemblerDirectivesHtml() { return QString::fromUtf8(directivesHtml).arg(binFolder()); }

// Uses the same binFolder as the directives, so both dialogs name the same folder. The text is
// built when QuickStartDialog is constructed, and an open dialog keeps the path it was built with.
QString quickStartHtml() { return QString::fromUtf8(quickStartHtmlText).arg(binFolder()); }
