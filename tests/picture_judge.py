"""The one judge of forest-fire's pictures, whatever took them (an X screenshot, Wine's
desktop, a browser's canvas): the palette's four colours in whole 4 x 4 blocks, read back into
the grid of cells, and what the rule allows a burnt-out forest to look like."""
from collections import deque

WIDTH, HEIGHT, CELL = 800, 600, 4
COLS, ROWS = WIDTH // CELL, HEIGHT // CELL
# The palette's four colours as the 24-bit screen shows them, and the letters used here.
COLOURS = {
    b"\x00\x00\x00": ".",  # bare ground, black
    b"\x00\x00\xff": "T",  # tree, blue
    b"\xff\x00\x00": "F",  # fire, red
    b"\x00\xff\x00": "#",  # ash, green
}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Picture:
    """The program's 800 x 600 picture as RGB bytes, read back into the grid of cells it shows."""

    def __init__(self, rgb, name):
        self.name = name
        self.rgb = rgb
        if len(rgb) != WIDTH * HEIGHT * 3:
            raise Failure(f"{name}: screenshot has {len(rgb)} bytes, not {WIDTH}x{HEIGHT} RGB")
        self.cells = [[None] * ROWS for _ in range(COLS)]  # cells[x][y], as the program's grid
        line_bytes = WIDTH * 3
        for y in range(ROWS):
            top = rgb[y * CELL * line_bytes:(y * CELL + 1) * line_bytes]
            for k in range(1, CELL):
                if rgb[(y * CELL + k) * line_bytes:(y * CELL + k + 1) * line_bytes] != top:
                    raise Failure(f"{name}: cell row {y} is not made of whole 4x4 blocks "
                                  f"(pixel line {y * CELL + k} differs from {y * CELL})")
            for x in range(COLS):
                pixel = top[x * CELL * 3:x * CELL * 3 + 3]
                if top[x * CELL * 3:(x + 1) * CELL * 3] != pixel * CELL:
                    raise Failure(f"{name}: cell ({x}, {y}) is not one whole 4x4 block")
                if pixel not in COLOURS:
                    raise Failure(f"{name}: cell ({x}, {y}) has colour #{pixel.hex()}, "
                                  "not one of the palette's four")
                self.cells[x][y] = COLOURS[pixel]

    def count(self, letter):
        return sum(column.count(letter) for column in self.cells)

    def ascii(self, x0=0, x1=COLS, y0=0, y1=ROWS):
        return "\n".join("".join(self.cells[x][y] for x in range(x0, x1)) for y in range(y0, y1))


def burnt_out_errors(pic):
    """What, in a picture of a fire that has gone out, the rule does not allow."""
    errors = []
    cells = pic.cells
    if pic.count("F"):
        errors.append(f"{pic.count('F')} cells still red")
    # Column 1 of a forest of 60 % is never bare (0.4 ** 150), so its trees always leave ash;
    # and column 0, which never burns, keeps its trees.
    if not pic.count("#"):
        errors.append("no ash at all, though column 1's trees must have burnt")
    if "T" not in cells[0]:
        errors.append("no tree in column 0, which keeps its trees through every fire")
    for y in range(ROWS):
        if cells[0][y] == "#":
            errors.append(f"ash in column 0 at row {y}")
        if cells[1][y] == "T":
            errors.append(f"unburnt tree in column 1 at row {y}, where every tree is lit")

    def neighbours(x, y):  # edge neighbours within columns 1-199, rows wrapping
        for nx, ny in ((x + 1, y), (x - 1, y), (x, (y + 1) % ROWS), (x, (y - 1) % ROWS)):
            if 1 <= nx < COLS:
                yield nx, ny

    # Ash must be joined to column 1 by a chain of edge-neighbouring ash.
    reached = set((1, y) for y in range(ROWS) if cells[1][y] == "#")
    queue = deque(reached)
    while queue:
        x, y = queue.popleft()
        for n in neighbours(x, y):
            if n not in reached and cells[n[0]][n[1]] == "#":
                reached.add(n)
                queue.append(n)
    stray = [(x, y) for x in range(1, COLS) for y in range(ROWS)
             if cells[x][y] == "#" and (x, y) not in reached]
    if stray:
        errors.append(f"{len(stray)} ash cells the fire cannot have reached from column 1, "
                      f"first at {stray[0]}")
    # A tree beside ash would have caught.
    for x in range(1, COLS):
        for y in range(ROWS):
            if cells[x][y] == "T":
                for nx, ny in neighbours(x, y):
                    if cells[nx][ny] == "#":
                        errors.append(f"unburnt tree at ({x}, {y}) beside ash at ({nx}, {ny})")
                        break
    return errors


def judge_burnt_out(pic):
    errors = burnt_out_errors(pic)
    if errors:
        raise Failure(f"{pic.name}: the burnt-out picture breaks the rule:\n  "
                      + "\n  ".join(errors[:10]) + "\nleft part of the grid:\n"
                      + pic.ascii(0, 60, 0, 40))
    return pic
