// The demo player's choice of a move: every lane and turn tried on a copy of the well.
#include <climits>
#include <cstdlib>

#include "demo.h"

// Weights of the score of a resulting well; the well wants runs and a low stack.
constexpr int kRemovedWeight = 40;   // each tile that a run takes away
constexpr int kPairWeight = 3;       // each two equal tiles side by side, a run in the making
constexpr int kHeightWeight = 2;     // each tile left in the well
constexpr int kPeakWeight = 4;       // height of the highest lane
constexpr int kSafeHeight = 9;       // above this a lane is close to the top
constexpr int kDangerWeight = 60;    // each tile above the safe height
constexpr int kSpawnDanger = 200;    // each tile above the safe height in the spawn lane
constexpr int kDistanceWeight = 1;   // each lane moved, so that ties stay close

// Directions of a run: across, down and the two diagonals.
constexpr int kRunDirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};

static bool inside(int lane, int row)
{
    return lane >= 0 && lane < kWellLanes && row >= 0 && row < kWellRows;
}

// Row of the lane's topmost tile, kWellRows when the lane is empty.
static int topOf(const Grid &g, int lane)
{
    int row = 0;
    while (row < kWellRows && g.c[lane][row] == 0)
        row++;
    return row;
}

static void collapse(Grid &g)
{
    for (int lane = 0; lane < kWellLanes; lane++) {
        int to = kWellRows - 1;
        for (int row = kWellRows - 1; row >= 0; row--)
            if (g.c[lane][row])
                g.c[lane][to--] = g.c[lane][row];
        while (to >= 0)
            g.c[lane][to--] = 0;
    }
}

// Takes away every run of three or more equal tiles, lets the rest fall, and
// repeats until nothing lines up, as the game does after a landing.
static int clearRuns(Grid &g)
{
    int removed = 0;
    for (;;) {
        bool mark[kWellLanes][kWellRows] = {};
        bool any = false;
        for (int lane = 0; lane < kWellLanes; lane++)
            for (int row = 0; row < kWellRows; row++) {
                int v = g.c[lane][row];
                if (!v)
                    continue;
                for (const auto &d : kRunDirs) {
                    int l1 = lane - d[0], r1 = row - d[1], l2 = lane + d[0], r2 = row + d[1];
                    if (inside(l1, r1) && inside(l2, r2) && g.c[l1][r1] == v && g.c[l2][r2] == v) {
                        mark[lane][row] = mark[l1][r1] = mark[l2][r2] = true;
                        any = true;
                    }
                }
            }
        if (!any)
            return removed;
        for (int lane = 0; lane < kWellLanes; lane++)
            for (int row = 0; row < kWellRows; row++)
                if (mark[lane][row]) {
                    g.c[lane][row] = 0;
                    removed++;
                }
        collapse(g);
    }
}

static int worth(const Grid &g, int removed, int distance)
{
    int score = removed * kRemovedWeight - distance * kDistanceWeight;
    int peak = 0;
    for (int lane = 0; lane < kWellLanes; lane++) {
        int height = kWellRows - topOf(g, lane);
        score -= height * kHeightWeight;
        if (height > peak)
            peak = height;
        if (height > kSafeHeight)
            score -= (height - kSafeHeight) * (lane == kSpawnLane ? kSpawnDanger : kDangerWeight);
        for (int row = 0; row < kWellRows; row++) {
            int v = g.c[lane][row];
            if (!v)
                continue;
            for (const auto &d : kRunDirs) {
                int l = lane + d[0], r = row + d[1];
                if (inside(l, r) && g.c[l][r] == v)
                    score += kPairWeight;
            }
        }
    }
    return score - peak * kPeakWeight;
}

// The lanes between here and there must be free beside the piece.
static bool reachable(const Grid &g, int from, int to, int top)
{
    int step = to > from ? 1 : -1;
    for (int lane = from; lane != to; lane += step)
        if (topOf(g, lane + step) < top + kPieceTiles)
            return false;
    return true;
}

Move chooseMove(const Grid &g, const int piece[kPieceTiles], int from, int top)
{
    Move best = {from, 0};
    int bestScore = INT_MIN;
    for (int turns = 0; turns < kPieceTiles; turns++) {
        int order[kPieceTiles];
        turned(piece, turns, order);
        for (int lane = 0; lane < kWellLanes; lane++) {
            if (!reachable(g, from, lane, top))
                continue;
            Grid after = g;
            int row = topOf(after, lane) - kPieceTiles;
            if (row < 0)
                continue;
            for (int k = 0; k < kPieceTiles; k++)
                after.c[lane][row + k] = order[k];
            int removed = clearRuns(after);
            int score = worth(after, removed, abs(lane - from));
            if (score > bestScore) {
                bestScore = score;
                best = {lane, turns};
            }
        }
    }
    return best;
}
