// A formula over 1,000 rows: compile the text once, then for every row assign the
// variables and read the result. Run with:  cscript //nologo formula_rows.js
var parser = new ActiveXObject("Quillet.Formion");
parser.Expression = "Price * Quantity * (1 - Discount%)";
if (!parser.Compiled) WScript.Quit(1);   // compiles now; a syntax error throws here

// Compiling created the three variables. Their objects stay valid while the parser
// lives, so fetch them once instead of looking them up by name in every row.
var price = parser.Variables("Price");
var quantity = parser.Variables("Quantity");
var discount = parser.Variables("Discount");

var total = 0;
for (var row = 1; row <= 1000; row++) {
    price.Value = 1 + (row % 40) * 0.25;
    quantity.Value = 1 + row % 12;
    discount.Value = 5 * (row % 4);
    var result = parser.Result;                // evaluates, because a variable changed
    total += result.AsFloat;
    if (row <= 3 || row > 997)
        WScript.Echo("Row " + row + ": " + price.Value + " x " + quantity.Value + " less " +
            discount.Value + "% = " + result.AsString);
}
WScript.Echo("Total of 1000 rows: " + total.toFixed(2));
