' A VBScript client of the registered Quillet.dll, run by cscript. Prints "ALL OK" and
' quits with 0 when every check holds; otherwise one FAIL line per failed check.
Option Explicit

Dim failures : failures = 0
Sub Check(ok, what)
    If Not ok Then
        failures = failures + 1
        WScript.Echo "FAIL: " & what
    End If
End Sub
Function Near(a, b)
    Near = Abs(a - b) < 1E-12
End Function

Dim f : Set f = CreateObject("Quillet.Formion")

' Expressions, variables by name (any case, also passed by reference) and by index.
f.Expression = "a+b*2-c/3"
Check f.Compiled, "Compiled"
Check f.Variables.Count = 3, "Variables.Count " & f.Variables.Count
f.Variables("a").Value = 1.5
Dim name : name = "B"
f.Variables(name).AsInteger = 4
Dim index : index = 2
f.Variables(index).AsFloat = 9
f.Variables.Item(0).AsFloat = f.Variables.Item(0).AsFloat * 2
Check Near(f.Result.AsFloat, 3 + 4 * 2 - 9 / 3), "Result.AsFloat " & f.Result.AsFloat
Check Near(f.Result.Value, 8), "Result.Value " & f.Result.Value
Check f.Result.AsString = "8", "Result.AsString " & f.Result.AsString
Check f.Result.AsInteger = 8, "Result.AsInteger"
Check f.Result.AsHexadecimal <> "", "Result.AsHexadecimal"
Check Not f.Result.IsNull, "Result.IsNull"
Check f.Variables(index).Name = "c", "Name by index " & f.Variables(index).Name

' For Each over both collections.
Dim v, names : names = ""
For Each v In f.Variables
    names = names & v.Name & "=" & v.Value & ";"
Next
Check names = "a=3;b=4;c=9;", "For Each over Variables: " & names
Dim fn, counted, sqrtFound : counted = 0 : sqrtFound = False
For Each fn In f.Functions
    counted = counted + 1
    If LCase(fn.Name) = "sqrt" Then sqrtFound = fn.IsBuildInFunction
Next
Check counted = f.Functions.Count And counted > 100, "For Each over Functions: " & counted
Check sqrtFound, "Sqrt found as a built-in"

' Errors: Err for the failing call, the Error property for code and position.
f.Expression = "1+(2"
Dim compiled
On Error Resume Next
compiled = f.Compiled
Dim number, source, description
number = Err.Number : source = Err.Source : description = Err.Description
On Error GoTo 0
Check number = &H8000FFFF, "Err.Number " & Hex(number)
Check source = "Quillet.Formion", "Err.Source " & source
Check description <> "" And description = f.Error.Message, "Err.Description " & description
Check f.Error.Code >= 1 And f.Error.Code <= 8, "Error.Code " & f.Error.Code
Check f.Error.Pos >= 0, "Error.Pos " & f.Error.Pos

f.Expression = "   "
On Error Resume Next
compiled = f.Compiled
number = Err.Number
On Error GoTo 0
Check number = &H8000FFFF, "blank: Err.Number " & Hex(number)
Check f.Error.Code = 9 And f.Error.Pos = -1, "blank: Error " & f.Error.Code & " at " & f.Error.Pos

f.Expression = "x/0"
Check f.Compiled, "Compiled x/0"
f.Variables("x").Value = 1
Dim r
On Error Resume Next
Set r = f.Result
number = Err.Number
On Error GoTo 0
Check number = &H8000FFFF, "x/0: Err.Number " & Hex(number)
Check f.Error.Code > 4096, "x/0: Error.Code " & f.Error.Code

f.Expression = "2^10"
Check f.Compiled, "Compiled 2^10"
Check f.Result.AsInteger = 1024, "2^10"
Check f.Error.Code = 0 And f.Error.Pos = -1 And f.Error.Message = "", "cleared Error"

Set f = Nothing
If failures = 0 Then WScript.Echo "ALL OK"
WScript.Quit failures
