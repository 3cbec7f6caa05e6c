// Errors: every failing call throws the automation error 0x8000FFFF with the engine's
// message; the parser's Error property holds the engine's code and the position of the
// error in the text. Run with:  cscript //nologo errors.js
var parser = new ActiveXObject("Quillet.Formion");
parser.Variables.Add("x").Value = 0;   // declared ahead, so compiling finds it assigned

function tryText(text) {
    parser.Expression = text;
    try {
        var compiled = parser.Compiled;              // compile errors throw here
        var value = parser.Result.AsString;          // run-time errors throw here
        WScript.Echo('"' + text + '" = ' + value);
    } catch (e) {
        showError(text, e);
    }
}

function showError(text, e) {
    var failure = parser.Error;
    WScript.Echo('"' + text + '"');
    // Compile errors (codes below 4096) point at a character of the text.
    if (failure.Code < 4096 && failure.Pos >= 0)
        WScript.Echo(new Array(failure.Pos + 2).join(" ") + "^");
    // The message's first line; compile errors add a second one, "Pos: n".
    var number = (e.number >>> 0).toString(16).toUpperCase();
    WScript.Echo("  error " + failure.Code + " (0x" + number + "): " + failure.Message.split("\r\n")[0]);
}

tryText("Mean(1, 2) / 2");
tryText("1 + (2 * 3");
tryText("(1 + 2) * 3)");
tryText("Max(1, 2 # 3)");
tryText("Sqrt(1, 2)");
tryText("Average(1, 2)");
tryText("1e");
tryText("   ");
tryText("y + 1");
tryText("1 / x");
tryText("7 div x");
tryText("Ln(x)");

// A value the engine cannot take fails at once. Error still holds the last compile or
// evaluation error: only Compiled and Result record errors there.
try {
    parser.Variables("x").Value = "abc";
} catch (e) {
    WScript.Echo('x = "abc": 0x' + (e.number >>> 0).toString(16).toUpperCase() + " " + e.description);
}
WScript.Echo("Error.Code is still " + parser.Error.Code);

// Looking up what is not there is no error: it gives null.
WScript.Echo('Variables("NoSuch") === null: ' + (parser.Variables("NoSuch") === null));
WScript.Echo("Variables(99) === null: " + (parser.Variables(99) === null));
