import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountServer } from '../../api/types';
import { initLanguage, setLanguagePreference } from '../../i18n';
import { resetStorageMemory } from '../../lib/storage';
import { type AccountServerApi, AccountServerField } from './AccountServerField';

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => {
  localStorage.clear();
  resetStorageMemory();
  setLanguagePreference('en');
  initLanguage();
});
afterEach(cleanup);

function fakeApi(start: AccountServer, caRefusal?: string) {
  let current = { ...start };
  const calls: string[] = [];
  const api: AccountServerApi = {
    getAccountServer: vi.fn(() => Promise.resolve(current)),
    setAccountServerCA: vi.fn((path: string) => {
      calls.push(`ca:${path}`);
      if (caRefusal) return Promise.reject(new Error(caRefusal));
      current = { ...current, caFile: path };
      return Promise.resolve(current);
    }),
    setAccountServer: vi.fn((url: string) => {
      calls.push(`server:${url}`);
      current = { ...current, url, source: 'setting' };
      return Promise.resolve(current);
    }),
  };
  return { api, calls };
}

describe('account server field with a private CA', () => {
  it('sets the CA before the address is checked, shows it, and leaves an unchanged CA alone', async () => {
    const { api, calls } = fakeApi({ url: 'https://a.example', source: 'setting' });
    render(<AccountServerField api={api} />);
    await flush();
    fireEvent.click(screen.getByTestId('account-server-change'));
    fireEvent.change(screen.getByTestId('account-server-input'), { target: { value: 'https://self.example' } });
    fireEvent.change(screen.getByTestId('account-server-ca-input'), { target: { value: ' /etc/ssl/my-ca.pem ' } });
    fireEvent.click(screen.getByTestId('account-server-save'));
    await flush();
    expect(calls).toEqual(['ca:/etc/ssl/my-ca.pem', 'server:https://self.example']);
    expect(screen.getByTestId('account-server-ca').textContent).toBe('Trusted private CA /etc/ssl/my-ca.pem');

    fireEvent.click(screen.getByTestId('account-server-change'));
    expect((screen.getByTestId('account-server-ca-input') as HTMLInputElement).value).toBe('/etc/ssl/my-ca.pem');
    fireEvent.click(screen.getByTestId('account-server-save'));
    await flush();
    expect(calls.slice(2)).toEqual(['server:https://self.example']);
  });

  it('a refused CA file is worded in the interface language and the address is not checked', async () => {
    const { api, calls } = fakeApi(
      { url: 'https://a.example', source: 'setting' },
      '无法使用该证书文件：请选择包含 PEM 格式 CA 证书的文件（或证书文件夹）的完整路径。',
    );
    render(<AccountServerField api={api} />);
    await flush();
    fireEvent.click(screen.getByTestId('account-server-change'));
    fireEvent.change(screen.getByTestId('account-server-ca-input'), { target: { value: 'ca.pem' } });
    fireEvent.click(screen.getByTestId('account-server-save'));
    await flush();
    expect(calls).toEqual(['ca:ca.pem']);
    expect(screen.getByTestId('account-server-error').textContent).toMatch(/^That certificate file cannot be used\./);
  });

  it('with the address from the environment only the CA changes', async () => {
    const { api, calls } = fakeApi({ url: 'https://env.example', source: 'environment' });
    render(<AccountServerField api={api} />);
    await flush();
    fireEvent.click(screen.getByTestId('account-server-change'));
    expect((screen.getByTestId('account-server-input') as HTMLInputElement).disabled).toBe(true);
    fireEvent.change(screen.getByTestId('account-server-ca-input'), { target: { value: '/ca.pem' } });
    fireEvent.click(screen.getByTestId('account-server-save'));
    await flush();
    expect(calls).toEqual(['ca:/ca.pem']);
    expect(screen.getByTestId('account-server-url').textContent).toBe('https://env.example');
  });
});
