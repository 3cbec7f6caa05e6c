// How values cross between a script and the parser: Int64, Currency, Boolean, text,
// dates, and what the parser refuses. Run with:  cscript //nologo values.js
var parser = new ActiveXObject("Quillet.Formion");

function compile(text) {
    parser.Expression = text;
    if (!parser.Compiled) WScript.Quit(1);
}

// Int64. 32-bit arithmetic that overflows goes on in Double; a literal beyond the
// 32-bit range is an Int64, and Int64 arithmetic wraps around. Value hands an Int64
// beyond the 32-bit range out as a Double, and JScript cannot read AsInt64, so read
// the exact digits through AsString, AsHexadecimal or AsOctal.
compile("2147483647 + 1");
WScript.Echo("2147483647 + 1 = " + parser.Result.AsString);
compile("9007199254740993 * 1");
var result = parser.Result;
WScript.Echo("9007199254740993 * 1 = " + result.AsString + ", hexadecimal " + result.AsHexadecimal);
WScript.Echo("  Value is a " + typeof result.Value + ", rounded: " + (result.Value == 9007199254740992));
compile("9223372036854775807 + 1");
WScript.Echo("9223372036854775807 + 1 = " + parser.Result.AsString + " (wrapped around)");

// Currency: a fixed-point number with four decimals, exact where a Double is not.
// JScript has no currency type: AsCurrency takes and gives plain numbers.
compile("Price * Quantity");
parser.Variables("Price").AsCurrency = 19.99;
parser.Variables("Quantity").Value = 3;
WScript.Echo("Price * Quantity = " + parser.Result.AsString);
compile("Price / Quantity");
WScript.Echo("Price / Quantity = " + parser.Result.AsCurrency + " (four decimals)");
compile("0.1 + 0.2 = 0.3");
WScript.Echo("In Double, 0.1 + 0.2 = 0.3 is " + parser.Result.AsString);
compile("Price + 0.2 = 0.3");
parser.Variables("Price").AsCurrency = 0.1;
WScript.Echo("In Currency, Price + 0.2 = 0.3 is " + parser.Result.AsString + " with Price = 0.1");

// Booleans: true is -1 in arithmetic; comparisons give Booleans.
compile("Flag * 2");
parser.Variables("Flag").Value = true;
WScript.Echo("Flag * 2 = " + parser.Result.AsString + " with Flag = true");
compile("Quantity > 2");
WScript.Echo("Quantity > 2 = " + parser.Result.Value + " (" + typeof parser.Result.Value + ")");

// Text is read as a number when assigned: a variable never holds text.
parser.Variables("Quantity").Value = "2.5";
WScript.Echo('Quantity = "2.5" holds a ' + typeof parser.Variables("Quantity").Value);

// Dates: the parser counts days from 30 December 1899, as automation dates do. A
// JScript Date is an object, which the parser refuses: pass the day number instead
// (or, where the script host has it, the automation date of date.getVarDate()).
var due = (Date.UTC(2024, 2, 1) - Date.UTC(1899, 11, 30)) / 86400000;
compile("Due + 30");
parser.Variables("Due").Value = due;
WScript.Echo("Due + 30 = day " + parser.Result.AsString + " with Due = day " + due);

try {
    parser.Variables("Due").Value = new Date(2024, 2, 1);
} catch (e) {
    WScript.Echo("A Date object: 0x" + (e.number >>> 0).toString(16).toUpperCase() + " " + e.description);
}
