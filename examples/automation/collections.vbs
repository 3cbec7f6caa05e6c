' The Variables and Functions collections: For Each, items by name or by position,
' and custom function declarations. Run with:  cscript //nologo collections.vbs
Option Explicit

Dim parser, variable, fn, builtIn, custom
Set parser = CreateObject("Quillet.Formion")
parser.Expression = "Rate * Hours + Bonus"
If Not parser.Compiled Then WScript.Quit 1   ' creates Rate, Hours and Bonus

' Item is the default member: Variables("Rate") is Variables.Item("Rate").
parser.Variables("Rate").Value = 42.5
parser.Variables("HOURS").Value = 38     ' names ignore letter case
parser.Variables(2).Value = 100          ' positions count from 0
WScript.Echo "Result: " & parser.Result.AsString

WScript.Echo "Variables (" & parser.Variables.Count & "):"
For Each variable In parser.Variables
    WScript.Echo "  " & variable.Index & " " & variable.Name & " = " & variable.Value
Next

' A custom function is declared before compiling the text that calls it; a program
' that answers OnCustomFunction computes it (see the C++ client).
parser.Functions.Add "Tax", 1, True

builtIn = 0
custom = ""
WScript.Echo "Built-in functions that take a variable number of arguments:"
For Each fn In parser.Functions
    If fn.IsBuildInFunction Then
        builtIn = builtIn + 1
        If Not fn.IsFixedArguments Then
            WScript.Echo "  " & fn.Name & ": " & fn.Arguments & " or more"
        End If
    Else
        custom = custom & " " & fn.Name & "(" & fn.Arguments & " argument, FunctionID " & fn.FunctionID & ")"
    End If
Next
WScript.Echo parser.Functions.Count & " functions: " & builtIn & " built in; custom:" & custom

' Remove takes a name or a position; RemoveAll empties the collection.
parser.Variables.Remove "Bonus"
WScript.Echo "After Remove ""Bonus"": " & parser.Variables.Count & " variables"
parser.Variables.RemoveAll
WScript.Echo "After RemoveAll: " & parser.Variables.Count & " variables"
