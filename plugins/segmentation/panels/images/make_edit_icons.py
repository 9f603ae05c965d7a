from PIL import Image, ImageDraw
import sys
out = sys.argv[1]
S = 192  # drawn 4x, scaled to 48
C = (220, 220, 220, 255)
def save(img, name):
    img.resize((48, 48), Image.LANCZOS).save(f"{out}/{name}.png")
def brush(d):
    # handle from top right to middle, tip at lower left
    d.line([(150, 28), (86, 100)], fill=C, width=16)
    d.polygon([(74, 88), (100, 112), (70, 142), (34, 156), (46, 120)], fill=C)
def sign(d, plus):
    d.line([(118, 150), (178, 150)], fill=C, width=16)
    if plus:
        d.line([(148, 120), (148, 180)], fill=C, width=16)
def contour(d):
    pts = [(30, 100), (48, 48), (104, 30), (150, 60), (140, 110), (96, 126), (52, 150)]
    for i in range(len(pts)):
        a, b = pts[i], pts[(i + 1) % len(pts)]
        d.line([a, b], fill=C, width=10)
    for p in pts:
        d.ellipse([p[0]-10, p[1]-10, p[0]+10, p[1]+10], fill=C)
for name, draw, plus in [("brush_add", brush, True), ("brush_sub", brush, False),
                         ("contour_add", contour, True), ("contour_sub", contour, False)]:
    img = Image.new("RGBA", (S, S), (0, 0, 0, 0)); d = ImageDraw.Draw(img)
    draw(d); sign(d, plus); save(img, name)
img = Image.new("RGBA", (S, S), (0, 0, 0, 0)); d = ImageDraw.Draw(img)
d.line([(96, 16), (96, 176)], fill=C, width=10); d.line([(16, 96), (176, 96)], fill=C, width=10)
d.ellipse([56, 56, 136, 136], outline=C, width=10)
save(img, "crossline")
