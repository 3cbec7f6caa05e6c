// A JScript client of the registered Quillet.dll, run by cscript. Prints "ALL OK" and
// quits with 0 when every check holds; otherwise one FAIL line per failed check.
// (Wine's JScript reads no currency or 64-bit values: AsCurrency and AsInt64 stay out.)
var failures = 0;
function check(ok, what) {
    if (!ok) {
        failures++;
        WScript.Echo("FAIL: " + what);
    }
}
function near(a, b) { return Math.abs(a - b) < 1e-12; }

var f = WScript.CreateObject("Quillet.Formion");

// Expressions, variables by name (any case, also passed from a variable) and by index.
f.Expression = "a+b*2-c/3";
check(f.Compiled, "Compiled");
check(f.Variables.Count() == 3, "Variables.Count " + f.Variables.Count());
f.Variables("a").Value = 1.5;
var name = "B";
f.Variables(name).AsInteger = 4;
var index = 2;
f.Variables(index).AsFloat = 9;
f.Variables.Item(0).AsFloat = f.Variables.Item(0).AsFloat * 2;
check(near(f.Result.AsFloat, 3 + 4 * 2 - 9 / 3), "Result.AsFloat " + f.Result.AsFloat);
check(near(f.Result.Value, 8), "Result.Value " + f.Result.Value);
check(f.Result.AsString == "8", "Result.AsString " + f.Result.AsString);
check(f.Variables(index).Name == "c", "Name by index " + f.Variables(index).Name);

// Enumeration over both collections (JScript's For Each).
var names = "";
for (var e = new Enumerator(f.Variables); !e.atEnd(); e.moveNext())
    names += e.item().Name + "=" + e.item().Value + ";";
check(names == "a=3;b=4;c=9;", "Enumerator over Variables: " + names);
var counted = 0, sqrtFound = false;
for (var g = new Enumerator(f.Functions); !g.atEnd(); g.moveNext()) {
    counted++;
    if (g.item().Name.toLowerCase() == "sqrt") sqrtFound = g.item().IsBuildInFunction;
}
check(counted == f.Functions.Count() && counted > 100, "Enumerator over Functions: " + counted);
check(sqrtFound, "Sqrt found as a built-in");

// Errors: the exception for the failing call, the Error property for code and position.
f.Expression = "1+(2";
var caught = null;
try { var compiled = f.Compiled; } catch (x) { caught = x; }
check(caught != null, "Compiled of 1+(2 threw");
if (caught != null) {
    check((caught.number >>> 0) == 0x8000FFFF, "error number " + caught.number);
    check(caught.description != "" && caught.description == f.Error.Message, "description " + caught.description);
}
check(f.Error.Code >= 1 && f.Error.Code <= 8, "Error.Code " + f.Error.Code);
check(f.Error.Pos >= 0, "Error.Pos " + f.Error.Pos);

f.Expression = "x/0";
check(f.Compiled, "Compiled x/0");
f.Variables("x").Value = 1;
caught = null;
try { var r = f.Result; } catch (x) { caught = x; }
check(caught != null && (caught.number >>> 0) == 0x8000FFFF, "x/0 threw E_UNEXPECTED");
check(f.Error.Code > 4096, "x/0: Error.Code " + f.Error.Code);

f.Expression = "2^10";
check(f.Compiled, "Compiled 2^10");
check(f.Result.AsInteger == 1024, "2^10");
check(f.Error.Code == 0 && f.Error.Pos == -1 && f.Error.Message == "", "cleared Error");

f = null;
if (failures == 0) WScript.Echo("ALL OK");
WScript.Quit(failures);
