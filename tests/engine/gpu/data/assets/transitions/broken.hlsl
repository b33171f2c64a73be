// Does not compile: the function returns nothing it declares.
float4 PsBroken(float4 pos : SV_Position) : SV_Target
{
    return undeclared_value;
}
