// The PC screen drawn on a terminal by difference. The copy of what the
// terminal shows moves with every scroll sent, so that after the screen
// scrolled only the rows that came in are drawn. Blanks compare by their look
// (their background, or reverse and underline without colours), since that is
// all a terminal's erase promises.
#include "platform/terminal_draw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "platform/charset.h"
#include "platform/screen.h"

namespace pc {

namespace {

// The copy of what the terminal shows. A cell is not known where the
// terminal blanked it in colours that are no PC attribute's (its default
// colours). Where a cell looks as the screen's does, the copy takes the
// screen's, so that rows compare whole.
struct copy_row {
    cell shown[screen_columns];
    bool known[screen_columns];
};
copy_row copy_rows[screen_max_rows];
// Which of copy_rows holds each terminal row: a scroll moves the order, not the rows.
row_order copy_order;

copy_row& copy_of(int row) {
    return copy_rows[copy_order(row)];
}
bool full_redraw = true;
// The terminal's cursor, -1 when unknown. The column is unknown too while a
// character in the last column holds the terminal's wrap, and after line
// feeds from any column but the first.
int shown_row = -1;
int shown_col = -1;
int shown_attr = -1;  // -1: the terminal's default rendition, or unknown
bool shown_hidden = false;
// The terminal's scroll region; 0 when unknown.
int margin_top = 0;
int margin_bottom = 0;
uint32_t drawn_changes = 0;

// PC colour number (blue 1, green 2, red 4) to ANSI colour number (red 1, green 2, blue 4).
const char ansi_colour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

bool is_blank(cell c) {
    return c.ch == ' ' || c.ch == 0;
}

// How a blank in attr looks: its background with colours; without them
// plain, underlined or reversed, as add_rendition shows it.
int blank_look(uint8_t attr, int colours) {
    int fg = attr & 7;
    int bg = (attr >> 4) & 7;
    if (colours >= 8) return bg;
    return bg != 0 ? 2 : fg == 1 ? 1 : 0;
}

bool looks_same(cell a, cell b, int colours) {
    if (a == b) return true;
    return is_blank(a) && is_blank(b) && blank_look(a.attr, colours) == blank_look(b.attr, colours);
}

// A blank that the terminal makes by scrolling or erasing while the rendition
// of attr is on looks as a blank in attr: with colours where the terminal
// fills in the current background; without them where the rendition has no
// reverse or underline, which an erase does not carry.
bool erase_shows(uint8_t attr, const draw_terminal& t) {
    if (t.colours >= 8) return t.erase_fills;
    return blank_look(attr, t.colours) == 0;
}

bool same(int row, int col, const draw_terminal& t) {
    const copy_row& c = copy_of(row);
    return c.known[col - 1] &&
           looks_same(c.shown[col - 1], screen_row_cells(row)[col - 1], t.colours);
}

// Copy row `from` is known whole and holds exactly the first `cols` cells of screen row `row`.
bool row_same(int from, int row, int cols) {
    const copy_row& c = copy_of(from);
    return std::memchr(c.known, false, size_t(cols)) == nullptr &&
           std::memcmp(c.shown, screen_row_cells(row), size_t(cols) * sizeof(cell)) == 0;
}

void add_number(std::string& out, int n) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, size_t(end - digits));
}

// Sets the terminal's scroll region, always with both rows: some terminals
// (pyte) take a bare CSI r as the first row only.
void set_margins(std::string& out, int top, int bottom) {
    out += "\033[";
    add_number(out, top);
    out += ';';
    add_number(out, bottom);
    out += 'r';
    margin_top = top;
    margin_bottom = bottom;
}

// A cell as one 16-bit word, for comparisons the compiler can do many at once.
uint16_t cell_bits(cell c) {
    uint16_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    return bits;
}

// How many of the first `cols` cells of screen row `row` copy row `from` holds.
int matching(int from, int row, int cols) {
    if (row_same(from, row, cols)) return cols;
    const cell* now = screen_row_cells(row);
    const cell* was = copy_of(from).shown;
    // Cells as 16-bit words and the flags as bytes, without branches: the
    // compiler compares many cells at once.
    const uint8_t* sure = reinterpret_cast<const uint8_t*>(copy_of(from).known);
    int n = 0;
    for (int c = 0; c < cols; ++c)
        n += int(cell_bits(was[c]) == cell_bits(now[c])) & int(sure[c]);
    return n;
}

void add_goto(std::string& out, int row, int col) {
    out += "\033[";
    add_number(out, row);
    if (col > 1) {
        out += ';';
        add_number(out, col);
    }
    out += 'H';
}

// Sends the rendition of attr. From a known colour rendition of the same
// brightness and blink, only the colours that change; else all of it from the
// default rendition.
void set_rendition(std::string& out, uint8_t attr, int colours) {
    if (shown_attr == attr) return;
    int fg = attr & 7;
    int bg = (attr >> 4) & 7;
    bool bright = (attr & 0x08) != 0;
    if (colours >= 8 && shown_attr >= 0 && ((shown_attr ^ attr) & 0x88) == 0) {
        const char* sep = "\033[";
        if ((shown_attr & 7) != fg) {
            out += sep;
            out += colours >= 16 && bright ? '9' : '3';
            out += ansi_colour[fg];
            sep = ";";
        }
        if (((shown_attr >> 4) & 7) != bg) {
            out += sep;
            out += '4';
            out += ansi_colour[bg];
        }
        out += 'm';
        shown_attr = attr;
        return;
    }
    shown_attr = attr;
    out += "\033[0";
    if (colours >= 16) {
        out += bright ? ";9" : ";3";
        out += ansi_colour[fg];
        out += ";4";
        out += ansi_colour[bg];
    } else if (colours >= 8) {
        out += bright ? ";1;3" : ";3";
        out += ansi_colour[fg];
        out += ";4";
        out += ansi_colour[bg];
    } else {
        // Without colours, as a monochrome adapter shows them.
        if (bright) out += ";1";
        if (bg != 0) {
            out += ";7";
        } else if (fg == 1) {
            out += ";4";
        }
    }
    if (attr & 0x80) out += ";5";
    out += 'm';
}

// Appends the characters of `n` cells as the terminal's UTF-8, in one append.
void add_cells(std::string& out, const cell* cells, int n) {
    char bytes[3 * screen_columns + 1];  // each glyph is copied whole, its size byte too
    // Printable ASCII is itself on the terminal: the common case, looked at at once.
    uint8_t outside = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t ch = cells[i].ch;
        bytes[i] = char(ch);
        outside |= uint8_t(uint8_t(ch - 0x20) >= 0x5F);
    }
    if (outside == 0) {
        out.append(bytes, size_t(n));
        return;
    }
    size_t k = 0;
    for (int i = 0; i < n; ++i) {
        const utf8_form& e = cp437_utf8[cells[i].ch];
        std::memcpy(bytes + k, &e, sizeof e);
        k += e.size;
    }
    out.append(bytes, k);
}

// The cells from..to-1 of a row once more, appended to `out`, when the
// terminal shows them already and the rendition that is on shows them so (a
// blank in any rendition of the same look): a way along the row. False, with
// `out` as it was, when it does not, or when they take `limit` bytes or more.
bool retype(std::string& out, int row, int from, int to, size_t limit, const draw_terminal& t) {
    const size_t mark = out.size();
    const cell* now_row = screen_row_cells(row);
    const int on_look = shown_attr >= 0 ? blank_look(uint8_t(shown_attr), t.colours) : -1;
    for (int col = from; col < to; ++col) {
        const cell now = now_row[col - 1];
        const bool shows = now.attr == shown_attr || (is_blank(now) && on_look >= 0 &&
                                                      blank_look(now.attr, t.colours) == on_look);
        const bool typed = shows && same(row, col, t);
        if (typed) add_cells(out, &now, 1);
        if (!typed || out.size() - mark >= limit) {
            out.resize(mark);
            return false;
        }
    }
    return true;
}

int digits(int n) {
    return n < 10 ? 1 : n < 100 ? 2 : 3;
}

// Moves the terminal's cursor the cheapest way of: cursor addressing, text
// the terminal already shows, backspaces, or CR and line feeds (never a line
// feed that would scroll).
void move_to(std::string& out, int row, int col, const draw_terminal& t) {
    if (shown_row == row && shown_col == col) return;
    // The bytes of the cursor address (add_goto): the way to beat.
    size_t best = size_t(3 + digits(row) + (col > 1 ? 1 + digits(col) : 0));
    enum { by_address, by_text, by_backspaces, by_feeds } way = by_address;
    const size_t mark = out.size();
    if (shown_row == row && shown_col > 0) {
        if (shown_col < col && retype(out, row, shown_col, col, best, t)) {
            best = out.size() - mark;
            way = by_text;
        } else if (shown_col > col && size_t(shown_col - col) < best) {
            best = size_t(shown_col - col);
            way = by_backspaces;
        }
    }
    // Line feeds only inside the scroll region: outside it some terminals
    // (pyte) put the cursor into the region.
    bool feeds_move = shown_row >= margin_top && shown_row <= row && row <= margin_bottom;
    if (feeds_move && size_t(1 + row - shown_row) < best) {
        const size_t at = out.size();
        out += '\r';
        out.append(size_t(row - shown_row), '\n');
        if (retype(out, row, 1, col, best - (out.size() - at), t)) {
            out.erase(mark, at - mark);  // the text along the row, if any, loses
            way = by_feeds;
        } else {
            out.resize(at);
        }
    }
    if (way == by_address) add_goto(out, row, col);
    if (way == by_backspaces) out.append(best, '\b');
    shown_row = row;
    shown_col = col;
}

// For each of the first `cols` cells: whether the copy holds it exactly
// (`exact_at`), and whether the terminal shows it as the screen has it (`same_at`:
// exactly, or as a blank of the same look). Without branches, so that the
// compiler compares many cells at once.
void compare_cells(const cell* was, const cell* now, const bool* sure, int cols, int colours,
                   uint8_t* exact_at, uint8_t* same_at) {
    const uint8_t* is_sure = reinterpret_cast<const uint8_t*>(sure);
    for (int c = 0; c < cols; ++c) {
        const cell a = was[c], b = now[c];
        const uint8_t equal = uint8_t(cell_bits(a) == cell_bits(b)) & is_sure[c];
        const uint8_t blanks =
            uint8_t((a.ch == ' ') | (a.ch == 0)) & uint8_t((b.ch == ' ') | (b.ch == 0));
        const uint8_t looks =
            colours >= 8 ? uint8_t(((a.attr ^ b.attr) & 0x70) == 0)
                         : uint8_t(blank_look(a.attr, colours) == blank_look(b.attr, colours));
        exact_at[c] = equal;
        same_at[c] = equal | (is_sure[c] & blanks & looks);
    }
}

// Where a run of cells to draw that starts at `col` ends: at the first cell
// after it from which the next three (as far as `joinable`) all show already,
// or at `joinable`. `same_at` holds 0 or 1 for each cell.
int run_end(const uint8_t* same_at, int col, int joinable) {
    int end = col + 1;
    // Eight ends at a time, each with its three cells, where all lie before joinable.
    if constexpr (std::endian::native == std::endian::little) {
        for (; end + 10 <= joinable; end += 8) {
            uint64_t first, second, third;
            std::memcpy(&first, same_at + end, 8);
            std::memcpy(&second, same_at + end + 1, 8);
            std::memcpy(&third, same_at + end + 2, 8);
            if (const uint64_t all = first & second & third; all != 0)
                return end + std::countr_zero(all) / 8;
        }
    }
    for (;; ++end) {
        bool shown = true;
        for (int c = end; c < end + 3 && c < joinable; ++c)
            shown = shown && same_at[c];
        if (shown) return end;
    }
}

// Draws on terminal row `row` the cells of screen row `from` that differ from
// the copy; a run of like blanks at the row's end is erased when that is shorter.
// Columns are counted from 0 here.
void draw_row(std::string& out, int row, int from, int cols, const draw_terminal& t) {
    if (cols <= 0 || row_same(row, from, cols)) return;
    const cell* now = screen_row_cells(from);
    cell* was = copy_of(row).shown;
    bool* sure = copy_of(row).known;
    const int colours = t.colours;
    // Looked at before anything is drawn: the copy changes only behind the
    // cell the loop is at, so a cell ahead is looked at as it was.
    uint8_t exact_at[screen_columns];
    uint8_t same_at[screen_columns];
    compare_cells(was, now, sure, cols, colours, exact_at, same_at);
    // Cells the copy holds exactly as the screen does need nothing: only
    // those between the first and the last other one are looked at.
    const int first_other =
        int(static_cast<const uint8_t*>(std::memchr(exact_at, 0, size_t(cols))) - exact_at);
    // The last other one, eight flags at a time from the row's end.
    int last_other = cols - 1;
    for (uint64_t eight; last_other >= 8; last_other -= 8) {
        std::memcpy(&eight, exact_at + last_other - 7, sizeof eight);
        if (eight != 0x0101010101010101u) break;
    }
    while (exact_at[last_other])
        --last_other;
    // Where the run of like blanks that ends the row starts (past the row when there is none).
    const cell last = now[cols - 1];
    int run = cols;
    if (is_blank(last) && erase_shows(last.attr, t)) {
        run = cols - 1;
        // Blanks just like the last one are the most of them: compared whole, four at a time.
        const cell four_last[4] = {last, last, last, last};
        for (; run >= 4; run -= 4)
            if (std::memcmp(now + run - 4, four_last, sizeof four_last) != 0) break;
        while (run > 0 && (now[run - 1] == last || looks_same(now[run - 1], last, colours)))
            --run;
    }
    bool erase_tried = false;
    // The cells in one attribute from a cell on (up to where the erase of the
    // row's end may start): found once for all the runs that start in them.
    int span_end = -1, span_limit = -1;
    uint8_t span_attr = 0;
    // Cells that show already take the screen's in the copy, all at once when
    // the row is done: nothing here compares them with the copy again.
    auto take_shown = [&](int to) {
        std::memcpy(was + first_other, now + first_other, size_t(to - first_other) * sizeof(cell));
    };
    for (int col = first_other; col <= last_other; ++col) {
        if (same_at[col]) continue;
        if (col >= run && !erase_tried) {
            erase_tried = true;
            int differ = 0;
            for (int c = col; c < cols; ++c)
                differ += !same_at[c];
            if (differ >= 3) {
                move_to(out, row, col + 1, t);
                set_rendition(out, last.attr, colours);
                out += "\033[K";
                take_shown(cols);
                std::memset(sure + col, true, size_t(cols - col));
                return;
            }
        }
        // The cells that differ from here on in one attribute go out together
        // (up to where the erase of the row's end may start), and so do a few
        // between them that the terminal shows already: typed again, they cost
        // less than any move over them (the blanks between words).
        const uint8_t attr = now[col].attr;
        const int limit = erase_tried ? cols : run;
        if (col >= span_end || attr != span_attr || limit != span_limit) {
            span_end = col + 1;  // the cells before it are in the attribute, before the erase
            // Eight cells, then four, at a time while all are in the attribute.
            static_assert(sizeof(cell) == 2);
            const cell attrs_of[4] = {{0, 0xFF}, {0, 0xFF}, {0, 0xFF}, {0, 0xFF}};
            const cell wanted[4] = {{0, attr}, {0, attr}, {0, attr}, {0, attr}};
            uint64_t attrs, want;
            std::memcpy(&attrs, attrs_of, sizeof attrs);
            std::memcpy(&want, wanted, sizeof want);
            for (uint64_t four[2]; span_end + 8 <= limit; span_end += 8) {
                std::memcpy(four, now + span_end, sizeof four);
                if (((four[0] & attrs) != want) | ((four[1] & attrs) != want)) break;
            }
            for (uint64_t four; span_end + 4 <= limit; span_end += 4) {
                std::memcpy(&four, now + span_end, sizeof four);
                if ((four & attrs) != want) break;
            }
            while (span_end < limit && now[span_end].attr == attr)
                ++span_end;
            span_attr = attr;
            span_limit = limit;
        }
        const int end = run_end(same_at, col, span_end);
        move_to(out, row, col + 1, t);
        set_rendition(out, attr, colours);
        add_cells(out, now + col, end - col);
        std::memcpy(was + col, now + col, size_t(end - col) * sizeof(cell));
        std::memset(sure + col, true, size_t(end - col));
        col = end - 1;
        // In the last column the terminal holds a pending wrap: position unknown.
        shown_col = end < t.cols ? end + 1 : -1;
    }
    take_shown(last_other + 1);
}

// Marks rows top..bottom in `rows`.
void mark_rows(screen_row_set& rows, int top, int bottom) {
    for (int r = top; r <= bottom; ++r)
        rows.set(size_t(r - 1));
}

// Scrolls terminal rows top..bottom up n lines and the copy with them, when
// that leaves more rows of the copy as the screen's. `redraw` holds the rows
// to compare after; with `moved_only`, the screen's own marks, as after its
// one scroll: a row it has not marked is the copy's row n below, moved up,
// and needs no compare once the terminal scrolled too.
void scroll_rows(std::string& out, int top, int bottom, int n, uint8_t attr, int cols,
                 const draw_terminal& t, screen_row_set& redraw, bool moved_only) {
    if (!erase_shows(attr, t) && erase_shows(screen_default_attr, t)) attr = screen_default_attr;
    bool fills = erase_shows(attr, t);
    cell blank{' ', attr};
    // Whether scrolling leaves more cells as the screen's: only whether, so
    // the rows whose gain is sure to be no loss are looked at last, and only
    // until the scroll has won.
    int gain = 0;
    for (int r = top; r + n <= bottom; ++r)
        if (!moved_only || redraw.test(size_t(r - 1)))
            gain += matching(r + n, r, cols) - matching(r, r, cols);
    if (moved_only)
        for (int r = top; r + n <= bottom && gain <= 0; ++r)
            if (!redraw.test(size_t(r - 1))) gain += cols - matching(r, r, cols);
    if (gain <= 0) {
        mark_rows(redraw, top, bottom);
        return;
    }

    // What was added to the row the cursor is on before it moved up goes
    // there first, as typing on a terminal would: the scroll follows it.
    if (shown_row >= top + n && shown_row <= bottom)
        draw_row(out, shown_row, shown_row - n, cols, t);

    if (margin_top != top || margin_bottom != bottom) {
        set_margins(out, top, bottom);
        shown_row = shown_col = -1;  // a new region homes the cursor
    }
    if (fills) set_rendition(out, attr, t.colours);
    if (shown_row != bottom) move_to(out, bottom, 1, t);
    out.append(size_t(n), '\n');
    // A line feed keeps the column, but for a pending wrap, or where the
    // terminal adds a CR to it; only column 1 is sure in every case.
    if (shown_col != 1) shown_col = -1;

    mark_rows(redraw, moved_only ? bottom - n + 1 : top, bottom);
    // The copy's rows move up with the terminal's; the rows that left at
    // the top come in at the bottom as what the scroll blanked.
    copy_order.scroll(top, bottom, n);
    for (int r = bottom - n + 1; r <= bottom; ++r) {
        std::fill_n(copy_of(r).shown, screen_columns, blank);
        std::fill_n(copy_of(r).known, screen_columns, fills);
    }
}

// Plain typing since the last draw, given to the terminal as it was written.
// After that draw the terminal showed the screen with its cursor where the
// typing began, so the same characters, CRs and line feeds, in the typing's
// rendition, leave it showing the screen again: its line feeds scroll the
// same rows where its scroll region is the window. False, with nothing
// appended, where the terminal is not so, or may clip or blank otherwise.
bool draw_typing(std::string& out, const screen_typing& typing, const screen_row_set& written,
                 const draw_terminal& t) {
    if (!typing.whole || typing.bytes.empty()) return false;
    if (t.rows < screen_rows() || t.cols < screen_columns) return false;
    if (shown_hidden || shown_row != typing.row || shown_col != typing.col) return false;
    const bool feeds = typing.bytes.find('\n') != std::string_view::npos;
    if (feeds && (margin_top != typing.top || margin_bottom != typing.bottom)) return false;
    if (typing.scrolls > 0 && !erase_shows(typing.attr, t)) return false;

    set_rendition(out, typing.attr, t.colours);
    // Printable ASCII, CR and line feed are themselves on the terminal; the
    // rest goes as its glyph. The plain bytes that typing starts with, most
    // often all of it, are found first.
    static constexpr auto plain_bytes = [] {
        std::array<bool, 256> plain{};
        for (size_t b = 0x20; b < 0x7F; ++b)
            plain[b] = true;
        plain['\r'] = plain['\n'] = true;
        return plain;
    }();
    auto is_plain = [](uint8_t b) { return plain_bytes[b]; };
    const std::string_view bytes = typing.bytes;
    size_t i = 0;
    while (i < bytes.size() && is_plain(uint8_t(bytes[i])))
        ++i;
    size_t plain = 0;  // where the bytes not yet appended start
    for (; i < bytes.size(); ++i) {
        const uint8_t b = uint8_t(bytes[i]);
        if (is_plain(b)) continue;
        out.append(bytes.data() + plain, i - plain);
        out.append(cp437_utf8[b].bytes, cp437_utf8[b].size);
        plain = i + 1;
    }
    out.append(bytes.data() + plain, bytes.size() - plain);

    // The copy's rows move up with the terminal's, then take the rows written
    // (the screen's marks moved up with their rows too, and the rows that came
    // in are marked).
    if (typing.scrolls > 0) {
        const int height = typing.bottom - typing.top + 1;
        copy_order.scroll(typing.top, typing.bottom, typing.scrolls % height);
    }
    // Typing writes a row or two: the loop ends at the last one written.
    size_t left = written.count();
    for (int r = 1, rows = screen_rows(); left > 0 && r <= rows; ++r) {
        if (!written[size_t(r - 1)]) continue;
        --left;
        copy_row& c = copy_of(r);
        std::memcpy(c.shown, screen_row_cells(r), sizeof c.shown);
        std::fill_n(c.known, screen_columns, true);
    }
    // Nothing went into the last column: the terminal's cursor went where the screen's did.
    shown_row = screen_cursor_row();
    shown_col = screen_cursor_col();
    return true;
}

void clear_all(std::string& out, const draw_terminal& t) {
    out += "\x18\033[0m\033[2J";
    set_margins(out, 1, t.rows);
    shown_row = shown_col = -1;
    // Without colours the default rendition is attribute 07h's.
    bool plain = t.colours < 8;
    shown_attr = plain ? screen_default_attr : -1;
    copy_order.reset();
    for (copy_row& r : copy_rows) {
        std::fill_n(r.shown, screen_columns, cell{' ', screen_default_attr});
        std::fill_n(r.known, screen_columns, plain);
    }
    full_redraw = false;
}

}  // namespace

void draw_invalidate() {
    full_redraw = true;
}

void draw_screen(std::string& out, const draw_terminal& t) {
    screen_scroll_list scrolls = screen_take_scrolls();
    // After a draw every row drawn shows what the screen has: only the rows
    // written since, and those the scrolls moved, can differ.
    screen_row_set redraw = screen_take_changed_rows();
    const screen_typing typing = screen_take_typing();
    if (!full_redraw && screen_changes() == drawn_changes) return;
    drawn_changes = screen_changes();
    int rows = std::min(screen_rows(), t.rows);
    int cols = std::min(screen_columns, t.cols);
    if (full_redraw) {
        clear_all(out, t);
        redraw.set();
    } else if (draw_typing(out, typing, redraw, t)) {
        redraw.reset();
    } else {
        // The screen's marks are as after its scrolls: with one, the rows it
        // did not mark are those it moved; with more, a row's mark may be
        // from before a later scroll, so every row they moved is compared.
        for (int i = 0; i < scrolls.n; ++i) {
            const screen_scroll& s = scrolls.list[i];
            int bottom = std::min(s.bottom, rows);
            if (s.top < bottom)
                scroll_rows(out, s.top, bottom, std::min(s.count, bottom - s.top + 1), s.attr, cols,
                            t, redraw, scrolls.n == 1);
            else
                mark_rows(redraw, s.top, bottom);
        }
    }
    // Most draws after typing compare no row at all.
    for (int r = 1, left = int(redraw.count()); left > 0 && r <= rows; ++r) {
        if (!redraw[size_t(r - 1)]) continue;
        --left;
        draw_row(out, r, r, cols, t);
    }
    int crow = screen_cursor_row();
    int ccol = screen_cursor_col();
    if (!screen_cursor_hidden() && crow <= rows && ccol <= cols) {
        move_to(out, crow, ccol, t);
        if (shown_hidden) out += "\033[?25h";
        shown_hidden = false;
    } else if (!shown_hidden) {
        out += "\033[?25l";
        shown_hidden = true;
    }
}

void draw_release(std::string& out, const draw_terminal& t) {
    out += "\033[0m\033[r\033[?25h";
    add_goto(out, std::min(screen_cursor_row(), t.rows), std::min(screen_cursor_col(), t.cols));
    shown_hidden = false;
    full_redraw = true;
}

}  // namespace pc
