.pragma library

// Whether two colours differ by at most one step per channel: drawn edges and
// gradients land a rounding step away from the exact colour.
function near(actual, expected) {
    const a = Qt.color(actual)
    const e = Qt.color(expected)
    const step = 1.5 / 255
    return Math.abs(a.r - e.r) <= step && Math.abs(a.g - e.g) <= step && Math.abs(a.b - e.b) <= step
}
