// The Variables and Functions collections: enumeration, items by name or by position,
// and custom function declarations. Run with:  cscript //nologo collections.js
var parser = new ActiveXObject("Quillet.Formion");
parser.Expression = "Rate * Hours + Bonus";
if (!parser.Compiled) WScript.Quit(1);   // creates Rate, Hours and Bonus

// Item is the default member: Variables("Rate") is Variables.Item("Rate").
parser.Variables("Rate").Value = 42.5;
parser.Variables("HOURS").Value = 38;    // names ignore letter case
parser.Variables(2).Value = 100;         // positions count from 0
WScript.Echo("Result: " + parser.Result.AsString);

// Count is a method: Count(), with the parentheses.
WScript.Echo("Variables (" + parser.Variables.Count() + "):");
for (var e = new Enumerator(parser.Variables); !e.atEnd(); e.moveNext()) {
    var variable = e.item();
    WScript.Echo("  " + variable.Index + " " + variable.Name + " = " + variable.Value);
}

// A custom function is declared before compiling the text that calls it; a program
// that answers OnCustomFunction computes it (see the C++ client).
parser.Functions.Add("Tax", 1, true);

var builtIn = 0, custom = "";
WScript.Echo("Built-in functions that take a variable number of arguments:");
for (var f = new Enumerator(parser.Functions); !f.atEnd(); f.moveNext()) {
    var fn = f.item();
    if (fn.IsBuildInFunction) {
        builtIn++;
        if (!fn.IsFixedArguments) WScript.Echo("  " + fn.Name + ": " + fn.Arguments + " or more");
    } else {
        custom += " " + fn.Name + "(" + fn.Arguments + " argument, FunctionID " + fn.FunctionID + ")";
    }
}
WScript.Echo(parser.Functions.Count() + " functions: " + builtIn + " built in; custom:" + custom);

// Remove takes a name or a position; RemoveAll empties the collection.
parser.Variables.Remove("Bonus");
WScript.Echo('After Remove("Bonus"): ' + parser.Variables.Count() + " variables");
parser.Variables.RemoveAll();
WScript.Echo("After RemoveAll(): " + parser.Variables.Count() + " variables");
