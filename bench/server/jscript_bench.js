// Cost of one JScript iteration through Quillet.dll (assign a variable, read Result, read
// AsFloat) beside JScript's own eval of the same text and one plain IDispatch property read
// (Scripting.Dictionary.Count), in the same host and run. Run with cscript after regsvr32.
var N = WScript.Arguments.length > 0 ? parseInt(WScript.Arguments(0), 10) : 200000;
var values = [1.7, 1.8];

function time(body) {
    var best = 1e300;
    for (var r = 0; r < 3; r++) {
        var start = new Date().getTime();
        body(N);
        var ms = new Date().getTime() - start;
        if (ms < best) best = ms;
    }
    return best * 1e6 / N;  // ns per iteration
}

var f = WScript.CreateObject("Quillet.Formion");
f.Expression = "a+b*2-c/3";
if (!f.Compiled) throw new Error("not compiled");
var va = f.Variables("a");
f.Variables("b").AsFloat = 2.5;
f.Variables("c").AsFloat = 2.5;
var dictionary = WScript.CreateObject("Scripting.Dictionary");
var a = 2.5, b = 2.5, c = 2.5, x = 0;

var empty = time(function (n) { for (var i = 0; i < n; i++) x = values[i & 1]; });
var quillet = time(function (n) {
    for (var i = 0; i < n; i++) {
        va.AsFloat = values[i & 1];
        x = f.Result.AsFloat;
    }
});
var evaluated = time(function (n) {
    for (var i = 0; i < n; i++) {
        a = values[i & 1];
        x = eval("a+b*2-c/3");
    }
});
var plain = time(function (n) { for (var i = 0; i < n; i++) x = dictionary.Count; });

function row(name, ns) {
    var text = name;
    while (text.length < 58) text += " ";
    WScript.Echo(text + " " + ns.toFixed(0) + " ns");
}
WScript.Echo("JScript, " + N + " iterations per batch, best of 3 (ms timer)");
row("empty loop", empty);
row("Quillet: AsFloat put, Result, AsFloat", quillet);
row("JScript eval(\"a+b*2-c/3\") with an assignment", evaluated);
row("plain IDispatch call: Scripting.Dictionary.Count", plain);
WScript.Echo("Quillet / eval: " + (quillet / evaluated).toFixed(2) + " (target <= 1)");
