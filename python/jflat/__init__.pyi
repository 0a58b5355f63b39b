import os
from typing import IO, Iterable, Iterator, NamedTuple, Optional, Tuple, Union

_Buffer = Union[bytes, bytearray, memoryview]
Source = Union[_Buffer, str, IO[bytes], "os.PathLike[str]", int]
Sink = Union[str, "os.PathLike[str]", int, IO[bytes]]
Separator = Union[str, bytes, int]
_Part = Union[str, bytes]

__version__: str

class Record(Tuple[_Part, str, _Part]):
    """One value: its rendered path, its type letter (o a s n b ?), its decoded value."""
    @property
    def path(self) -> _Part: ...
    @property
    def type(self) -> str: ...
    @property
    def value(self) -> _Part: ...

class RecordIterator(Iterator[Record]):
    def __next__(self) -> Record: ...
    def close(self) -> None: ...
    def __enter__(self) -> "RecordIterator": ...
    def __exit__(self, *exc: object) -> bool: ...

class Error(Exception): ...

class InvalidJSON(Error, ValueError):
    offset: int
    line: int
    reason: str
    def __init__(self, message: str, offset: int = ..., line: int = ..., reason: str = ...) -> None: ...

class MalformedRecords(Error, ValueError):
    line: int
    offset: int
    reason: str
    def __init__(self, message: str, line: int = ..., offset: int = ..., reason: str = ...) -> None: ...

def library_version() -> str: ...

def flatten(source: Source, *, indices: bool = ..., raw: bool = ..., lines: bool = ...,
            threads: Optional[int] = ..., field_separator: Optional[Separator] = ...,
            record_separator: Optional[Separator] = ..., as_bytes: bool = ...) -> RecordIterator: ...

def records(source: Source, *, indices: bool = ..., raw: bool = ..., lines: bool = ...,
            threads: Optional[int] = ..., field_separator: Optional[Separator] = ...,
            record_separator: Optional[Separator] = ...) -> bytes: ...

def flatten_to(source: Source, file: Sink, *, indices: bool = ..., raw: bool = ...,
               lines: bool = ..., threads: Optional[int] = ...,
               field_separator: Optional[Separator] = ...,
               record_separator: Optional[Separator] = ...) -> None: ...

_Records = Union[Source, Iterable[Union[Record, Tuple[_Part, str, _Part]]]]

def unflatten(records: _Records, *, compact: bool = ..., lines: bool = ...,
              field_separator: Optional[Separator] = ...,
              record_separator: Optional[Separator] = ...) -> bytes: ...

def unflatten_to(records: _Records, file: Sink, *, compact: bool = ..., lines: bool = ...,
                 field_separator: Optional[Separator] = ...,
                 record_separator: Optional[Separator] = ...) -> None: ...

def to_pandas(source: Source, *, indices: bool = ..., raw: bool = ..., lines: bool = ...,
              threads: Optional[int] = ..., as_bytes: bool = ...) -> "pandas.DataFrame": ...  # type: ignore[name-defined]
