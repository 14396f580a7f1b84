// The entry cycle: ACCEPT and the way each kind of field reacts to the keys.
#include <algorithm>
#include <cstdlib>

#include "platform/picture/picture.h"
#include "platform/screen/internal.h"

namespace tv {

using namespace tv::screen;
using namespace tv::screen::detail;

namespace {

enum class Leave { Forward, Backward };

char upperOf(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isChar(int k) {
    return k >= 32 && k <= 255;
}

// ---- Entry fields ---------------------------------------------------------------------------

struct EntryCtx {
    Win& w;
    const Element& e;
    int copy;
    int row, col;  // absolute 0-based start of the field
    int width;
};

void drawEntry(const EntryCtx& x, const std::string& s, bool selected) {
    drawAt(x.w, x.e, x.copy, s,
           selected ? selectedAttr(x.w, x.e, x.copy) : normalAttr(x.w, x.e, x.copy));
}

// Stores what the field shows into its variable and shows the stored value.
void completeEntry(const EntryCtx& x, std::string shown) {
    if (x.e.leftJust && x.e.picture->kind == pic::Kind::Text) {
        std::size_t lead = shown.find_first_not_of(' ');
        if (lead == std::string::npos) lead = shown.size();
        shown = shown.substr(lead);
        shown.resize(static_cast<std::size_t>(x.width), ' ');
    }
    if (x.e.var.valid()) {
        pic::store(*x.e.picture, shown, x.e.var);
        if (x.e.picture->kind != pic::Kind::Text) shown = pic::format(*x.e.picture, x.e.var);
    }
    drawEntry(x, shown, false);
}

std::string arrivalText(const EntryCtx& x) {
    std::string s = x.e.var.valid() ? pic::format(*x.e.picture, x.e.var)
                                    : std::string(static_cast<std::size_t>(x.width), ' ');
    if (x.e.upperCase)
        for (char& c : s) c = upperOf(c);
    s.resize(static_cast<std::size_t>(x.width), ' ');
    return s;
}

Leave textField(const EntryCtx& x) {
    State& s = st();
    const std::string orig = arrivalText(x);
    std::string buf = orig;
    const int n = x.width;
    bool ins = x.e.insertAttr ? true : s.insert;
    int cur = 0;
    auto lastNonBlank = [&] {
        int i = n;
        while (i > 0 && buf[static_cast<std::size_t>(i - 1)] == ' ') --i;
        return i;
    };
    for (;;) {
        drawEntry(x, buf, true);
        s.editCursor = {{x.row, std::min(x.col + cur, kCols - 1)}};
        const int k = readKey();
        s.editCursor.reset();
        if (isHot(k) || k == key::Enter || k == key::Down) {
            completeEntry(x, buf);
            return Leave::Forward;
        }
        auto at = [&](int i) -> char& { return buf[static_cast<std::size_t>(i)]; };
        switch (k) {
            case key::Esc:
                if (buf != orig) {
                    buf = orig;
                    cur = 0;
                    continue;
                }
                drawEntry(x, orig, false);
                return Leave::Backward;
            case key::Up:
                drawEntry(x, orig, false);
                return Leave::Backward;
            case key::Ins:
                ins = !ins;
                if (!x.e.insertAttr) s.insert = ins;
                continue;
            case key::Left:
                if (cur == 0)
                    SOUND();
                else
                    --cur;
                continue;
            case key::Right:
                if (cur >= n)
                    SOUND();
                else
                    ++cur;
                continue;
            case key::Home:
                cur = 0;
                continue;
            case key::End:
                cur = lastNonBlank();
                continue;
            case key::Backspace:
                if (cur == 0) continue;
                --cur;
                if (ins) {
                    buf.erase(static_cast<std::size_t>(cur), 1);
                    buf.push_back(' ');
                } else {
                    at(cur) = ' ';
                }
                continue;
            case key::Del:
                if (cur >= n) {
                    SOUND();
                    continue;
                }
                buf.erase(static_cast<std::size_t>(cur), 1);
                buf.push_back(' ');
                continue;
            case key::Tab:
                cur = std::min((cur / 8 + 1) * 8, n);
                continue;
            case key::ShiftTab:
                if (cur == 0)
                    SOUND();
                else
                    cur = ((cur - 1) / 8) * 8;
                continue;
            case key::CtrlHome:
                buf.assign(static_cast<std::size_t>(n), ' ');
                cur = 0;
                continue;
            case key::CtrlEnd:
                for (int i = cur; i < n; ++i) at(i) = ' ';
                continue;
            default:
                break;
        }
        if (!isChar(k)) {
            SOUND();
            continue;
        }
        if (cur >= n || (ins && buf.back() != ' ')) {
            SOUND();
            continue;
        }
        char c = static_cast<char>(static_cast<unsigned char>(k));
        if (x.e.upperCase) c = upperOf(c);
        if (ins) {
            buf.insert(static_cast<std::size_t>(cur), 1, c);
            buf.pop_back();
        } else {
            at(cur) = c;
        }
        ++cur;
    }
}

Leave digitField(const EntryCtx& x) {
    State& s = st();
    const pic::Picture& p = *x.e.picture;
    const std::string orig = arrivalText(x);
    const bool startIns = x.e.insertAttr ? true : s.insert;
    pic::DigitEditor ed(p, orig, startIns);
    for (;;) {
        drawEntry(x, ed.text(), true);
        s.editCursor = {{x.row, x.col + ed.cursor()}};
        const int k = readKey();
        s.editCursor.reset();
        const bool badDate = p.kind == pic::Kind::Date && !pic::validDate(ed.text());
        if (isHot(k)) {
            // A date that is not a valid one is never stored.  Ctrl-Enter refuses it as Enter
            // does; another hot key (Ctrl-Esc) leaves with the value the field had.
            if (badDate && k == key::CtrlEnter) {
                SOUND();
                continue;
            }
            if (badDate)
                drawEntry(x, orig, false);
            else
                completeEntry(x, ed.text());
            return Leave::Forward;
        }
        switch (k) {
            case key::Enter:
            case key::Down:
                if (badDate) {
                    SOUND();
                    continue;
                }
                completeEntry(x, ed.text());
                return Leave::Forward;
            case key::Esc:
                if (ed.changed()) {
                    ed = pic::DigitEditor(p, orig, x.e.insertAttr ? true : s.insert);
                    continue;
                }
                drawEntry(x, orig, false);
                return Leave::Backward;
            case key::Up:
                drawEntry(x, orig, false);
                return Leave::Backward;
            default:
                break;
        }
        const bool wasIns = ed.insertMode();
        switch (ed.key(k)) {
            case pic::Outcome::Handled:
                break;
            case pic::Outcome::Complete:
                completeEntry(x, ed.text());
                return Leave::Forward;
            case pic::Outcome::Beep:
            case pic::Outcome::Pass:
                SOUND();
                break;
        }
        if (k == key::Ins && !x.e.insertAttr && ed.insertMode() != wasIns)
            s.insert = ed.insertMode();
    }
}

Leave entryField(Win& w, const Element& e) {
    const int k = selectedCopy(w, e);
    auto [r, c] = absPos(w, e, k);
    EntryCtx x{w, e, k, r, c, fieldWidth(e)};
    remember(r + 1, c + 1, x.width);
    return e.picture->kind == pic::Kind::Text ? textField(x) : digitField(x);
}

// ---- Menu fields ----------------------------------------------------------------------------

struct Item {
    int row, col, width, index;
};

int distance(const Item& a, const Item& b) {
    int dr = std::abs(a.row - b.row) * 80 / 25, dc = a.col - b.col;
    return dr * dr + dc * dc;
}

bool overlaps(const Item& a, const Item& b) {
    return a.col <= b.col + b.width - 1 && b.col <= a.col + a.width - 1;
}

// Up (dir -1) or Down (dir 1): the item to move to, -1 when there is none in that direction.
int vertical(const std::vector<Item>& it, int cur, int dir, bool wrap) {
    const Item& c = it[static_cast<std::size_t>(cur)];
    auto better = [&](int cand, int best, bool farthest) {
        if (best < 0) return true;
        const Item& a = it[static_cast<std::size_t>(cand)];
        const Item& b = it[static_cast<std::size_t>(best)];
        int ra = std::abs(a.row - c.row), rb = std::abs(b.row - c.row);
        if (ra != rb) return farthest ? ra > rb : ra < rb;
        int ca = std::abs(a.col - c.col), cb = std::abs(b.col - c.col);
        if (ca != cb) return ca < cb;
        return a.col > b.col;
    };
    int best = -1;
    for (int i = 0; i < static_cast<int>(it.size()); ++i) {
        const Item& a = it[static_cast<std::size_t>(i)];
        if (i == cur || !overlaps(a, c) || (a.row - c.row) * dir <= 0) continue;
        if (better(i, best, false)) best = i;
    }
    if (best >= 0) return best;
    if (wrap) {
        for (int i = 0; i < static_cast<int>(it.size()); ++i) {
            const Item& a = it[static_cast<std::size_t>(i)];
            if (i == cur || !overlaps(a, c) || (a.row - c.row) * dir >= 0) continue;
            if (better(i, best, true)) best = i;
        }
        if (best >= 0) return best;
    }
    int bestD = 0;
    for (int i = 0; i < static_cast<int>(it.size()); ++i) {
        const Item& a = it[static_cast<std::size_t>(i)];
        if (i == cur || (a.row - c.row) * dir <= 0) continue;
        int d = distance(a, c);
        if (best < 0 || d < bestD) best = i, bestD = d;
    }
    return best;
}

// Left (dir -1) or Right (dir 1).
int horizontal(const std::vector<Item>& it, int cur, int dir) {
    const Item& c = it[static_cast<std::size_t>(cur)];
    int best = -1, far = -1;
    for (int i = 0; i < static_cast<int>(it.size()); ++i) {
        const Item& a = it[static_cast<std::size_t>(i)];
        if (i == cur || a.row != c.row) continue;
        if ((a.col - c.col) * dir > 0) {
            if (best < 0 || std::abs(a.col - c.col) < std::abs(it[best].col - c.col)) best = i;
        } else if (far < 0 || std::abs(a.col - c.col) > std::abs(it[far].col - c.col)) {
            far = i;
        }
    }
    if (best >= 0) return best;
    if (far >= 0) return far;
    int bestD = 0;
    for (int i = 0; i < static_cast<int>(it.size()); ++i) {
        const Item& a = it[static_cast<std::size_t>(i)];
        if (i == cur || (a.col - c.col) * dir <= 0) continue;
        int d = distance(a, c);
        if (best < 0 || d < bestD) best = i, bestD = d;
    }
    if (best >= 0) return best;
    for (int i = 0; i < static_cast<int>(it.size()); ++i) {
        if (i == cur) continue;
        int d = distance(it[static_cast<std::size_t>(i)], c);
        if (best < 0 || d < bestD) best = i, bestD = d;
    }
    return best < 0 ? cur : best;
}

Leave menuField(Win& w, int elemIdx) {
    const Element& m = w.el(elemIdx);
    const std::vector<int>& idx = w.items[static_cast<std::size_t>(elemIdx)];
    if (idx.empty()) {
        const int k = readKey();
        return (k == key::Esc || k == key::Up) && !isHot(k) ? Leave::Backward : Leave::Forward;
    }
    std::vector<Item> it;
    for (int i : idx) {
        const Element& e = w.el(i);
        it.push_back({e.row, e.col, static_cast<int>(e.chars.size()), i});
    }
    const int n = static_cast<int>(it.size());
    // A menu without a variable comes back to the item it last highlighted, so leaving it
    // with a hot key and returning changes nothing on the screen.
    int& at = w.menuAt[static_cast<std::size_t>(elemIdx)];
    int cur = m.var.valid() ? 0 : std::clamp(at, 0, static_cast<int>(it.size()) - 1);
    if (m.var.valid()) {
        const std::string v = m.var.text();
        for (int i = 0; i < n; ++i)
            if (compareText(w.el(it[static_cast<std::size_t>(i)].index).chars, v) == 0) {
                cur = i;
                break;
            }
    }
    auto draw = [&](int i, bool on) {
        if (on) at = i;
        const Element& e = w.el(it[static_cast<std::size_t>(i)].index);
        drawAt(w, e, 1, e.chars, on ? selectedAttr(w, e, 1) : normalAttr(w, e, 1));
        if (on) {
            auto [r, c] = absPos(w, e, 1);
            remember(r + 1, c + 1, static_cast<int>(e.chars.size()));
        }
    };
    auto move = [&](int to) {
        draw(cur, false);
        cur = to;
        draw(cur, true);
    };
    auto choose = [&] {
        draw(cur, false);
        w.menuPick = cur + 1;
        const Element& e = w.el(it[static_cast<std::size_t>(cur)].index);
        if (m.var.valid()) {
            m.var.setText(e.chars);
            if (m.picture) drawAt(w, m, 1, pic::format(*m.picture, m.var), normalAttr(w, m, 1));
        }
        return Leave::Forward;
    };
    auto leave = [&](Leave how) {
        draw(cur, false);
        w.menuPick = 0;
        return how;
    };
    draw(cur, true);
    for (;;) {
        const int k = readKey();
        if (isHot(k)) return leave(Leave::Forward);  // completed without a choice
        switch (k) {
            case key::Enter:
                return choose();
            case key::Esc:
                return leave(Leave::Backward);
            case key::Up:
            case key::Down: {
                const int dir = k == key::Down ? 1 : -1;
                int to = vertical(it, cur, dir, m.wrapAttr);
                if (to >= 0) {
                    move(to);
                    continue;
                }
                if (k == key::Up) return leave(Leave::Backward);
                return m.wrapAttr ? choose() : leave(Leave::Forward);
            }
            case key::Left:
            case key::Right:
                move(horizontal(it, cur, k == key::Right ? 1 : -1));
                continue;
            case key::Tab:
                if (cur + 1 < n)
                    move(cur + 1);
                else if (m.wrapAttr)
                    move(0);
                else
                    return leave(Leave::Forward);
                continue;
            case key::ShiftTab:
                if (cur > 0)
                    move(cur - 1);
                else if (m.wrapAttr)
                    move(n - 1);
                else
                    return leave(Leave::Backward);
                continue;
            case key::Home:
                move(0);
                continue;
            case key::End:
                move(n - 1);
                continue;
            default:
                break;
        }
        if (isChar(k)) {
            const char want = upperOf(static_cast<char>(static_cast<unsigned char>(k)));
            int found = -1;
            for (int step = 1; step <= n && found < 0; ++step) {
                int i = (cur + step) % n;
                const std::string& t = w.el(it[static_cast<std::size_t>(i)].index).chars;
                std::size_t p = t.find_first_not_of(' ');
                if (p != std::string::npos && upperOf(t[p]) == want) found = i;
            }
            if (found >= 0) {
                move(found);
                continue;
            }
        }
        SOUND();
    }
}

// ---- Pause fields ---------------------------------------------------------------------------

Leave pauseField(Win& w, const Element& e) {
    auto [r, c] = absPos(w, e, 1);
    remember(r + 1, c + 1, static_cast<int>(e.chars.size()));
    std::vector<Cell> under;
    for (std::size_t i = 0; i < e.chars.size(); ++i) {
        int cc = c + static_cast<int>(i);
        under.push_back(cc < kCols && r < kRows
                            ? st().grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(cc)]
                            : Cell{});
    }
    drawAt(w, e, 1, e.chars, normalAttr(w, e, 1));
    const int k = readKey();
    for (std::size_t i = 0; i < under.size(); ++i)
        put(r, c + static_cast<int>(i), under[i].ch, under[i].attr);
    if (!isHot(k) && (k == key::Esc || k == key::Up)) return Leave::Backward;
    return Leave::Forward;
}

// ---- Point fields ---------------------------------------------------------------------------

struct Bar {
    Win& w;
    const Element& e;
    VarRef index;
    int n, down;
    int row = 0;  // the row under the bar, 0 for none
    std::vector<std::uint8_t> saved;

    bool blank(int k) const {
        auto [r, c] = absPos(w, e, k);
        for (int i = 0; i < e.height; ++i)
            for (int j = 0; j < e.width; ++j) {
                int rr = r + i, cc = c + j;
                if (rr < 0 || rr >= kRows || cc < 0 || cc >= kCols) continue;
                std::uint8_t ch =
                    st().grid[static_cast<std::size_t>(rr)][static_cast<std::size_t>(cc)].ch;
                if (ch != ' ' && ch != 0) return false;
            }
        return true;
    }
    void hide() {
        if (row == 0) return;
        auto [r, c] = absPos(w, e, row);
        std::size_t s = 0;
        for (int i = 0; i < e.height; ++i)
            for (int j = 0; j < e.width; ++j) setAttr(r + i, c + j, saved[s++]);
        row = 0;
    }
    void show(int k) {
        hide();
        row = k;
        auto [r, c] = absPos(w, e, k);
        const std::uint8_t a = selectedAttr(w, e, k);
        saved.clear();
        for (int i = 0; i < e.height; ++i)
            for (int j = 0; j < e.width; ++j) {
                int rr = r + i, cc = c + j;
                saved.push_back(
                    rr >= 0 && rr < kRows && cc >= 0 && cc < kCols
                        ? st().grid[static_cast<std::size_t>(rr)][static_cast<std::size_t>(cc)].attr
                        : 0);
                setAttr(rr, cc, a);
            }
        remember(r + 1, c + 1, e.width);
    }
};

Leave pointField(Win& w, int f, const Element& e, bool& passed) {
    const Element& g = w.el(e.group);
    Bar bar{w, e, e.var.valid() ? e.var : g.var, copies(w, e), std::max(1, g.down), 0, {}};
    const int n = bar.n;
    int first = 0, last = 0;
    for (int k = 1; k <= n; ++k)
        if (!bar.blank(k)) {
            if (!first) first = k;
            last = k;
        }
    if (!first) {
        passed = true;
        return Leave::Forward;
    }
    w.marked[static_cast<std::size_t>(f - 1)] = true;
    int k = 1;
    if (bar.index.valid()) {
        double v = bar.index.number();
        if (v >= 1 && v <= n) k = static_cast<int>(v);
    }
    if (bar.blank(k)) {
        int j = k;
        while (j <= n && bar.blank(j)) ++j;
        k = j <= n ? j : first;
    }
    bar.show(k);
    auto complete = [&](int row, bool pick) {
        bar.hide();
        if (bar.index.valid()) bar.index.setNumber(row);
        if (pick) w.menuPick = row;
        return Leave::Forward;
    };
    // The first row that is not blank from `from` on in the direction of `step`, within
    // [lo, hi]; 0 when there is none.
    auto scan = [&](int from, int step, int lo, int hi) {
        for (int j = from; j >= lo && j <= hi; j += step)
            if (!bar.blank(j)) return j;
        return 0;
    };
    auto back = [&] {
        bar.hide();
        return Leave::Backward;
    };
    for (;;) {
        const int key = readKey();
        if (isHot(key)) return complete(bar.row, false);
        const int cur = bar.row;
        const int colLo = ((cur - 1) / bar.down) * bar.down + 1;
        const int colHi = std::min(colLo + bar.down - 1, n);
        const int across = std::max(1, g.across);
        switch (key) {
            case key::Down:
            case key::Up: {
                // Within the column; at its edge the field completes, or wraps.
                const int step = key == key::Down ? 1 : -1;
                const int edge = step > 0 ? colHi : colLo, start = step > 0 ? colLo : colHi;
                int j = cur == edge ? 0 : scan(cur + step, step, colLo, colHi);
                if (!j && e.wrapAttr) j = scan(start, step, colLo, colHi);
                if (!j) return complete(edge, true);
                bar.show(j);
                continue;
            }
            case key::Tab:
            case key::ShiftTab:
            case key::Left:
            case key::Right: {
                const bool fwd = key == key::Tab || key == key::Right;
                const bool acrossMove = (key == key::Left || key == key::Right) && across > 1;
                const int step = (fwd ? 1 : -1) * (acrossMove ? bar.down : 1);
                int j = 0;
                for (int t = cur + step; t >= 1 && t <= n && !j; t += step)
                    if (!bar.blank(t)) j = t;
                if (!j && e.wrapAttr) j = fwd ? first : last;
                if (j) {
                    bar.show(j);
                    continue;
                }
                if (!fwd) return back();
                return complete(acrossMove ? cur : n, true);
            }
            case key::Home:
                bar.show(first);
                continue;
            case key::End:
                bar.show(last);
                continue;
            case key::Esc:
                return back();
            case key::Enter:
            case key::Backspace:
            case key::PgUp:
            case key::PgDn:
            case key::Ins:
            case key::Del:
            case key::CtrlPgUp:
            case key::CtrlPgDn:
                return complete(cur, true);
            default:
                break;
        }
        if (isChar(key)) return complete(cur, true);
        SOUND();
    }
}

// Works on field f; `passed` tells a field left forwards without being worked on.
Leave work(Win& w, int f, bool& passed) {
    passed = false;
    const int elemIdx = w.fields[static_cast<std::size_t>(f - 1)];
    const Element& e = w.el(elemIdx);
    switch (e.kind) {
        case Kind::Entry:
            if (!e.picture) {
                passed = true;
                return Leave::Forward;
            }
            w.marked[static_cast<std::size_t>(f - 1)] = true;
            return entryField(w, e);
        case Kind::Menu:
            w.marked[static_cast<std::size_t>(f - 1)] = true;
            return menuField(w, elemIdx);
        case Kind::Pause:
            w.marked[static_cast<std::size_t>(f - 1)] = true;
            return pauseField(w, e);
        case Kind::Point:
            if (e.group < 0) {
                passed = true;
                return Leave::Forward;
            }
            return pointField(w, f, e, passed);
        default:
            passed = true;
            return Leave::Forward;
    }
}

}  // namespace

void ACCEPT() {
    Win* wp = needTop();
    if (!wp) return;
    Win& w = *wp;
    const int n = w.fieldCount();
    if (n == 0) return;
    int cur = w.gotoField ? w.gotoField : (w.lastCompleted ? w.lastCompleted + 1 : 1);
    cur = std::clamp(cur, 1, n);
    w.gotoField = 0;
    for (;;) {
        bool passed = false;
        if (work(w, cur, passed) == Leave::Forward) {
            w.fieldNo = cur;
            w.lastCompleted = cur;
            return;
        }
        const Element& e = w.field(cur);
        if (e.group < 0) w.marked[static_cast<std::size_t>(cur - 1)] = false;
        int next = 0;
        if (e.backTarget) {
            next = std::clamp(cur + *e.backTarget, 1, n);
        } else {
            for (int f = cur - 1; f >= 1 && !next; --f)
                if (w.marked[static_cast<std::size_t>(f - 1)]) next = f;
            if (!next) {
                if (cur == 1) SOUND();
                next = 1;
            }
        }
        cur = next;
    }
}

}  // namespace tv
