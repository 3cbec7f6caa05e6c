' Cost per row of a formula over 100,000 rows by 3 columns of Double (a+b*2-c/3) from
' VBScript: FormionRows.Evaluate over the whole 2-D array (the call, reading the array,
' writing the result array) against the same script's loop through Formion (assign
' the three variables, read Result.AsFloat, store it). Run with cscript after regsvr32.
Option Explicit
Const COUNT = 100000
Dim parser, rows, data, result, i, start, ns, loopNs, a, b, c, out, best, r

ReDim data(COUNT - 1, 2)
ReDim out(COUNT - 1)
For i = 0 To COUNT - 1
    data(i, 0) = CDbl(i) * 0.5
    data(i, 1) = CDbl(i Mod 97)
    data(i, 2) = CDbl(i Mod 13) + 1.5
Next

Set parser = CreateObject("Quillet.Formion")
parser.Expression = "a+b*2-c/3"
If Not parser.Compiled Then WScript.Quit 1
Set rows = CreateObject("Quillet.FormionRows")

' Timer counts in steps of about 8 ms under Wine, one call's time: each figure is of
' ten calls.
best = 1E+300
For r = 1 To 5
    start = Timer
    For i = 1 To 10
        result = rows.Evaluate(parser, data, "a,b,c")
    Next
    ns = (Timer - start) * 1E+9 / COUNT / 10
    If ns < best Then best = ns
Next

Set a = parser.Variables("a")
Set b = parser.Variables("b")
Set c = parser.Variables("c")
loopNs = 1E+300
For r = 1 To 2
    start = Timer
    For i = 0 To COUNT - 1
        a.Value = data(i, 0)
        b.Value = data(i, 1)
        c.Value = data(i, 2)
        out(i) = parser.Result.AsFloat
    Next
    ns = (Timer - start) * 1E+9 / COUNT
    If ns < loopNs Then loopNs = ns
Next

If result(COUNT - 1, 0) <> out(COUNT - 1) Then
    WScript.Echo "mismatch: " & result(COUNT - 1, 0) & " <> " & out(COUNT - 1)
    WScript.Quit 1
End If
WScript.Echo "VBScript, " & COUNT & " rows x 3 columns of Double, a+b*2-c/3 (best of 5 x 10 calls and of 2 loops, Timer)"
WScript.Echo "  FormionRows.Evaluate, whole array:  " & FormatNumber(best, 1) & " ns a row (target <= 100)"
WScript.Echo "  loop through Formion, row by row:   " & FormatNumber(loopNs, 1) & " ns a row"
WScript.Echo "  loop / Evaluate: " & FormatNumber(loopNs / best, 1) & "x (target >= 20x)"
