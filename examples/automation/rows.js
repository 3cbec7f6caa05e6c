// One formula over the rows of a table in one call. JScript cannot make the 2-D
// arrays that Excel and VBScript hand over, so it gives FormionRows an array of row
// arrays; the result is a 2-D array (rows by 1), which VBArray reads.
var parser = new ActiveXObject("Quillet.Formion");
parser.Expression = "Price * Quantity * (1 - Discount%)";
var rows = new ActiveXObject("Quillet.FormionRows");

// The first row holds the names.
var data = [["Price", "Quantity", "Discount"],
            [19.99, 3, 0],
            [5, 10, 10],
            [2.5, 4, 50]];
var totals = new VBArray(rows.Evaluate(parser, data)).toArray();   // one value per row
for (var i = 0; i < totals.length; i++) WScript.Echo("row " + i + ": " + totals[i]);

// Without a header row, the names come as an array (or a text with commas).
parser.Expression = "a / b + Sqrt(a)";
var result = new VBArray(rows.Evaluate(parser, [[8, 2], [1, 0], [-1, 1]], ["a", "b"]));
for (var r = result.lbound(1); r <= result.ubound(1); r++) {
    // JScript has no value for an error cell: using one throws.
    var text;
    try {
        text = "" + result.getItem(r, 0);
    } catch (e) {
        text = "an error cell";
    }
    WScript.Echo("row " + r + ": " + text);
}

// The failed rows: row, code, position and message, as a 2-D array.
var failures = new VBArray(rows.Errors);
WScript.Echo(rows.ErrorCount + " rows failed:");
for (var f = failures.lbound(1); f <= failures.ubound(1); f++)
    WScript.Echo("  row " + failures.getItem(f, 0) + ": error " + failures.getItem(f, 1) + ", " + failures.getItem(f, 3));

// Bad input throws and changes nothing.
try {
    rows.Evaluate(parser, [[1, 2], [3]], "a, b");
} catch (e) {
    WScript.Echo("Bad data: " + e.description);
}
